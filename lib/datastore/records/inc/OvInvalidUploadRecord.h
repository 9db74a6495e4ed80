// Left in the user's bucket when a version could not be uploaded because the
// file its storage key names has gone: which group, which version, which
// key. Written once by the file info validator; nothing here reads it back.
#pragma once

#include "OvDatastoreObject.h"
#include "OvPath.h"
#include "OvString.h"

class OvInvalidUploadRecord : public OvDatastoreObject {
public:
    OvInvalidUploadRecord() = default;
    OvInvalidUploadRecord(const OvPath& groupDsId, const OvString& groupKey, const OvString& storageKey)
        : m_groupDsId(groupDsId), m_groupKey(groupKey), m_storageKey(storageKey)
    {
    }

    // The datastore-object fields, then "group_dsid", "group_key",
    // "storage_key".
    void exchange(OvExchangeContext& context) override;

    const OvPath& getGroupDsId() const { return m_groupDsId; }
    const OvString& getGroupKey() const { return m_groupKey; }
    const OvString& getStorageKey() const { return m_storageKey; }

private:
    OvPath m_groupDsId;
    OvString m_groupKey;
    OvString m_storageKey;
};
