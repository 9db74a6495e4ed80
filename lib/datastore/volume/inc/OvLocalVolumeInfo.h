// The local volume's own record, stored at the volume-info identifier of the
// root bucket: the volume id, the change-id high-water mark (no change id at
// or above it has been handed out) and the schema of the stored records. One
// owner: the local volume, under its locks.
#pragma once

#include <cstdint>

#include "OvDatastoreObject.h"

class OvLocalVolumeInfo : public OvDatastoreObject {
public:
    // The only schema this system writes and accepts.
    static constexpr uint32_t kSchema = 32;
    // Datastore-object flags of the record.
    static constexpr uint32_t kFlags = 12;

    OvLocalVolumeInfo();

    // The datastore-object fields, then "vid", "chid_saved" and "schema"
    // (required on load).
    void exchange(OvExchangeContext& context) override;

    uint64_t getVolumeId() const { return m_volumeId; }
    void setVolumeId(uint64_t id) { m_volumeId = id; }
    int64_t getChidSaved() const { return m_chidSaved; }
    void setChidSaved(int64_t chid) { m_chidSaved = chid; }
    uint32_t getSchema() const { return m_schema; }
    void setSchema(uint32_t schema) { m_schema = schema; }

private:
    uint64_t m_volumeId;
    int64_t m_chidSaved;
    uint32_t m_schema;
};
