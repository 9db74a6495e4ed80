// Index by folder parent: the collection of a record's first live
// "filefolder" membership. Serves queries whose every test spec selects
// the members of a single-entry vector.
#pragma once

#include "OvBdbSecondaryIndex.h"

class OvBdbFsSingleParentIndex : public OvBdbSecondaryIndex {
public:
    explicit OvBdbFsSingleParentIndex(const OvString& fileName) : OvBdbSecondaryIndex(fileName) {}

    const wchar_t* getClassName() const override { return L"OvBdbFsSingleParentIndex"; }
    bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) override;

protected:
    bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) override;
};
