// Sets users' file storage quotas in their resource metrics records, creating
// a user's record on first use. One instance per process, created on first
// use and kept until process exit; its session is the service's own
// (superuser) and any thread may call it.
#pragma once

#include <cstdint>
#include <memory>

#include "OvLifecycleListener.h"

class OvDatastoreSession;
class OvLogger;
class OvResourceMetrics;

class OvQuotaManager : public OvLifecycleListener {
public:
    static OvQuotaManager& instance();
    ~OvQuotaManager() override;

    // The user's file storage quota in bytes; false (logged) when the record
    // cannot be read, created or saved. An unchanged quota saves nothing.
    bool setQuota(int32_t userId, int64_t quota);

    void initialize() override {}
    void start() override {}
    void stop() override {}
    void cleanup() override {}

    static OvLogger* s_plog;

private:
    OvQuotaManager();
    // The user's record, created and saved when missing; null (logged) when
    // that fails or the path holds something else.
    std::unique_ptr<OvResourceMetrics> getUserMetrics(int32_t userId);

    std::unique_ptr<OvDatastoreSession> m_session;
};
