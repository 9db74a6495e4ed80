// Index by bucket and the two sync-required answers of the sync manager
// (metadata sync, file sync) for every stored record. Serves the syncers'
// queries hinted "qhints_bdb_metadata_sync" and "qhints_bdb_file_sync".
#pragma once

#include "OvBdbSecondaryIndex.h"

class OvBdbClientSyncIndex : public OvBdbSecondaryIndex {
public:
    explicit OvBdbClientSyncIndex(const OvString& fileName) : OvBdbSecondaryIndex(fileName) {}

    const wchar_t* getClassName() const override { return L"OvBdbClientSyncIndex"; }
    bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) override;

protected:
    bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) override;
};
