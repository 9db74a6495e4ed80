// A user's resource metrics record, kept at the user's quota path: per
// resource type (by its key, "default_file_storage" for files) the quota
// and the bytes used. The local volume keeps the usage current as records
// are saved; user creation sets the file quota. No lock: one owner thread.
#pragma once

#include <cstdint>
#include <map>

#include "OvDatastoreObject.h"
#include "OvObject.h"
#include "OvString.h"

class OvLogger;

// One resource type's quota and usage; "quota" is required on load.
class OvResourceRecord : public OvObject {
public:
    static constexpr int64_t kUnlimited = -1;

    // As the object factory makes it: quota and usage -1.
    OvResourceRecord();
    OvResourceRecord(int64_t quota, int64_t rusage);

    // "quota", then "rusage" (0 when absent).
    void exchange(OvExchangeContext& context) override;

    int64_t getQuota() const { return m_quota; }
    void setQuota(int64_t quota) { m_quota = quota; }
    int64_t getRusage() const { return m_rusage; }
    void setRusage(int64_t rusage) { m_rusage = rusage; }

private:
    int64_t m_quota;
    int64_t m_rusage;
};

class OvResourceMetrics : public OvDatastoreObject {
public:
    static constexpr int32_t kDefaultFileStorage = 5;

    OvResourceMetrics();

    // The datastore-object fields, then "resource_map" (required on load).
    void exchange(OvExchangeContext& context) override;

    // "default_file_storage" for 5 and so on; "invalid_resource" (logged)
    // for a type without a key.
    static OvString getResourceKey(int32_t type);

    // The quota of the type's entry; 0 when there is none.
    int64_t getValue(int32_t type) const;
    // The quota of the file storage entry, created with no usage when absent.
    void setQuota(int64_t quota);

    const std::map<OvString, OvResourceRecord>& getResources() const { return m_resources; }

    static OvLogger* s_plog;

private:
    std::map<OvString, OvResourceRecord> m_resources;
};
