// Index by the client change id "clch". Serves queries hinted
// "qhints_client_chid" for records whose "clch" exceeds a threshold.
#pragma once

#include "OvBdbSecondaryIndex.h"

class OvBdbSyncChidIndex : public OvBdbSecondaryIndex {
public:
    explicit OvBdbSyncChidIndex(const OvString& fileName) : OvBdbSecondaryIndex(fileName) {}

    const wchar_t* getClassName() const override { return L"OvBdbSyncChidIndex"; }
    bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) override;

protected:
    bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) override;
};
