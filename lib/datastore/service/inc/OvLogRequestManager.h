// Keeps a place for log requests among the process-wide services: it is
// registered with the lifecycle like the others and holds an open superuser
// datastore session for its whole life, but has no operations yet and does
// nothing on configuration or lifecycle events. One per process.
#pragma once

#include <memory>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"

class OvDatastoreSession;

class OvLogRequestManager : public OvConfigListener, public OvLifecycleListener {
public:
    static OvLogRequestManager* instance();
    // Closes and destroys the session.
    ~OvLogRequestManager() override;

    void configure(const OvConfigElement&) override {}
    void reconfigure(const OvConfigElement&) override {}
    void initialize() override {}
    void start() override {}
    void stop() override {}
    void cleanup() override {}

    OvDatastoreSession* getSession() const { return m_session.get(); }

private:
    OvLogRequestManager();

    std::unique_ptr<OvDatastoreSession> m_session;
};
