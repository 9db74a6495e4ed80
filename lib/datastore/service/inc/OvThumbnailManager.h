// Owns the thumbnail service's database when the configuration asks for one
// ("thumbnail_manager/database"): builds and opens it at configuration and
// closes it at cleanup. Nothing else asks it for anything. One instance per
// process, created on first use and kept until process exit; the
// configuration and lifecycle threads call it under its lock.
#pragma once

#include <memory>
#include <mutex>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"

class OvDatabase;
class OvLogger;

class OvThumbnailManager : public OvConfigListener, public OvLifecycleListener {
public:
    static OvThumbnailManager& instance();
    ~OvThumbnailManager() override;

    // Errors of the database manager propagate.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement&) override {}

    void initialize() override {}
    void start() override {}
    void stop() override {}
    // Closes the database when there is one.
    void cleanup() override;

    bool isConfigured() const;
    bool hasDatabase() const;
    // Not owned by the caller; null without one.
    OvDatabase* getDatabase() const;
    // Back to a new process's state (tests): database closed and dropped,
    // not configured.
    void reset();

    static OvLogger* s_plog;

private:
    OvThumbnailManager();

    mutable std::mutex m_lock;
    std::unique_ptr<OvDatabase> m_database;
    bool m_configured = false;
};
