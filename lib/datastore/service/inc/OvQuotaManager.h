// Sets users' file storage quotas in their resource metrics records, creating
// a user's record on first use, and tells the local volumes what each saved
// record costs (installed on the volumes the volume manager builds). One
// instance per process, created on first use and kept until process exit;
// its session is the service's own (superuser) and any thread may call it.
#pragma once

#include <cstdint>
#include <memory>

#include "OvLifecycleListener.h"
#include "OvResourceUsageAccounting.h"

class OvDatastoreSession;
class OvLogger;
class OvRecord;
class OvResourceMetrics;

class OvQuotaManager : public OvLifecycleListener, public OvResourceUsageAccounting {
public:
    static OvQuotaManager& instance();
    ~OvQuotaManager() override;

    // The user's file storage quota in bytes; false (logged) when the record
    // cannot be read, created or saved. An unchanged quota saves nothing.
    bool setQuota(int32_t userId, int64_t quota);

    // What a stored record costs: a file group's current version ("last_key")
    // counts its total size (a negative size as 0) as committed storage once
    // it is on the server, as pending storage before. Other records, a
    // differential sync request among them, and a group whose current
    // version cannot be read cost nothing: false, type 0 and usage 0.
    bool getResourceUsage(const OvRecord& record, int32_t& type, int64_t& usage) override;
    // OvResourceMetrics::impactUsage.
    void impactUsage(int32_t type, OvRecord& quotaRecord, int64_t impact) override;
    // The bytes counted against the file storage quota, and that quota.
    bool getFileStorageUsageAndQuota(const OvResourceMetrics& metrics, int64_t& usage, int64_t& quota);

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
