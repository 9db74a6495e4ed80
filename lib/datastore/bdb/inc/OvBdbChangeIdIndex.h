// Index of every stored record by change id (signed 64-bit). Serves the
// queries for changes since a change id over the whole datastore: a query
// with a change-id floor whose path is the base identifier or above it.
#pragma once

#include "OvBdbSecondaryIndex.h"

class OvBdbChangeIdIndex : public OvBdbSecondaryIndex {
public:
    explicit OvBdbChangeIdIndex(const OvString& fileName) : OvBdbSecondaryIndex(fileName) {}

    const wchar_t* getClassName() const override { return L"OvBdbChangeIdIndex"; }
    bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) override;

protected:
    bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) override;
};
