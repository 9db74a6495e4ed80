// Index by display name ("dn") and folder parent. Serves queries whose
// every test spec asks for one display name among the members of one
// collection.
#pragma once

#include "OvBdbSecondaryIndex.h"

class OvBdbFsDNSingleParentIndex : public OvBdbSecondaryIndex {
public:
    explicit OvBdbFsDNSingleParentIndex(const OvString& fileName) : OvBdbSecondaryIndex(fileName) {}

    const wchar_t* getClassName() const override { return L"OvBdbFsDNSingleParentIndex"; }
    bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) override;

protected:
    bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) override;
};
