// Index by bucket, object type and path. The type text is stored reversed,
// so that records of a type and of every type derived from it share one key
// prefix within a bucket. Serves queries on a bucket path whose test specs
// each name a type more specific than the datastore object.
#pragma once

#include "OvBdbSecondaryIndex.h"

class OvBdbUserIdObjectTypeIndex : public OvBdbSecondaryIndex {
public:
    explicit OvBdbUserIdObjectTypeIndex(const OvString& fileName) : OvBdbSecondaryIndex(fileName) {}

    const wchar_t* getClassName() const override { return L"OvBdbUserIdObjectTypeIndex"; }
    bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) override;

protected:
    bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) override;
};
