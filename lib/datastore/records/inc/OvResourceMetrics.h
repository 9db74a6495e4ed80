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
class OvRecord;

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
    // Resource types; each has its key, the name of its entry in the map.
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kDefaultFileStorage = 5;
    static constexpr int32_t kPendingFileStorage = 6;
    static constexpr int32_t kCommittedFileStorage = 7;

    OvResourceMetrics();

    // The datastore-object fields, then "resource_map" (required on load).
    void exchange(OvExchangeContext& context) override;

    // "default_file_storage" for 5 and so on; "invalid_resource" (logged)
    // for a type without a key.
    static OvString getResourceKey(int32_t type);
    // The type of a key; -1 (logged) for a key that names none.
    static int32_t getResourceType(const OvString& key);

    // The quota of the type's entry; 0 when there is none.
    int64_t getValue(int32_t type) const;
    // The quota of the file storage entry, created with no usage when absent.
    void setQuota(int64_t quota);
    // The bytes of versions on the server; 0 without an entry.
    int64_t getCommittedFileStorage() const;
    // The bytes counted against the file storage quota: the file storage
    // entry's usage plus, from every other entry with a limit, what it uses
    // beyond that limit. Entries start without a limit of their own (quota
    // 0), so pending and committed bytes count in full.
    int64_t getFileStorageUsage() const;

    // Adds impact (negative to release) to the usage of type inside a stored
    // metrics record, creating the type's entry when missing; a damaged or
    // missing map starts empty. The caller stores the record.
    static void impactUsage(int32_t type, OvRecord& record, int64_t impact);

    const std::map<OvString, OvResourceRecord>& getResources() const { return m_resources; }

    static OvLogger* s_plog;

private:
    // The entry of the type; null (logged) when there is none.
    const OvResourceRecord* findEntry(int32_t type) const;

    std::map<OvString, OvResourceRecord> m_resources;
};
