// Asks for the stored content of one removed file version to be deleted:
// saved by pruning for each version it removes. Every field is this
// computer's own, so the request never syncs. A value; one owner.
#pragma once

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvString.h"

class OvFileRemovalRequest : public OvDatastoreObject {
public:
    OvFileRemovalRequest() = default;

    // The datastore-object fields, then "frr_storage_key", "frr_dsid" and
    // "frr_file_info_key", all local.
    void exchange(OvExchangeContext& context) override;

    const OvString& getStorageKey() const { return m_storageKey; }
    void setStorageKey(const OvString& key) { m_storageKey = key; }
    const OvDsId& getGroupDsId() const { return m_groupDsId; }
    void setGroupDsId(const OvDsId& dsid) { m_groupDsId = dsid; }
    const OvString& getFileInfoKey() const { return m_fileInfoKey; }
    void setFileInfoKey(const OvString& key) { m_fileInfoKey = key; }

private:
    OvString m_storageKey;
    OvDsId m_groupDsId;
    OvString m_fileInfoKey;
};
