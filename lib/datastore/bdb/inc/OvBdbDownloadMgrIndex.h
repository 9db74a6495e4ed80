// Index of the file groups that have an entry marked for download or a
// resumable download pending, keyed by the two flags. Serves the queries
// hinted "qhints_bdb_marked_downloads" and "qhints_bdb_resumable_downloads".
#pragma once

#include "OvBdbSecondaryIndex.h"

class OvBdbDownloadMgrIndex : public OvBdbSecondaryIndex {
public:
    explicit OvBdbDownloadMgrIndex(const OvString& fileName) : OvBdbSecondaryIndex(fileName) {}

    const wchar_t* getClassName() const override { return L"OvBdbDownloadMgrIndex"; }
    bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) override;

protected:
    bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) override;
};
