// Index of local file records by reconcile change id "reco_chid"
// (unsigned 64-bit). Serves queries hinted "qhints_reco_chid" for records
// whose stamp is below a limit.
#pragma once

#include "OvBdbSecondaryIndex.h"

class OvBdbFsRecoChidIndex : public OvBdbSecondaryIndex {
public:
    explicit OvBdbFsRecoChidIndex(const OvString& fileName) : OvBdbSecondaryIndex(fileName) {}

    const wchar_t* getClassName() const override { return L"OvBdbFsRecoChidIndex"; }
    bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) override;

protected:
    bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) override;
};
