// What a local volume needs to keep each bucket's quota record in step with
// the records saved in it: the usage one stored record stands for, and how a
// change of usage is written into the quota record. The quota layer
// implements it and installs it on the volume; without it no record counts.
// Called on saving threads while the save holds its bucket.
#pragma once

#include <cstdint>

class OvRecord;

class OvResourceUsageAccounting {
public:
    virtual ~OvResourceUsageAccounting() = default;
    // The resource type and amount the stored record uses; false when it uses
    // none.
    virtual bool getResourceUsage(const OvRecord& record, int32_t& type, int64_t& amount) = 0;
    // Applies delta to the usage of type inside the quota record.
    virtual void impactUsage(int32_t type, OvRecord& quotaRecord, int64_t delta) = 0;
};
