// Secondary indexes on one named field of one record type, serving queries
// whose every test spec is an equality on that field for that type (or a
// type derived from it). The trait names the field and the record type; the
// value type fixes the key form: a path as its text, a 64-bit integer as 8
// bytes big-endian, a flag as one byte.
#pragma once

#include <cstdint>
#include <memory>

#include "OvBdbSecondaryIndex.h"
#include "OvBdbRecordIterator.h"
#include "OvCompOp.h"
#include "OvPath.h"

class OvRecord;

struct OvBdbDsIdIndexTrait {
    static constexpr const char* kField = "dsid";
    static constexpr const wchar_t* kRecordType = L"OvFsInfo";
};
struct OvBdbFsIdIndexTrait {
    static constexpr const char* kField = "fs_id";
    static constexpr const wchar_t* kRecordType = L"OvFsInfo";
};
struct OvBdbOverQuotaIndexTrait {
    static constexpr const char* kField = "over_quota";
    static constexpr const wchar_t* kRecordType = L"OvFileGroup";
};
struct OvBdbTempMonitoredIndexTrait {
    static constexpr const char* kField = "mon_tmp";
    static constexpr const wchar_t* kRecordType = L"OvFileGroup";
};

// Reading, keying and comparing the field's values; specialised for OvPath,
// int64_t and bool in the source.
template <class Value>
struct OvBdbFieldCodec {
    // False when the record lacks the field or holds another type there.
    static bool readField(const OvRecord& record, const char* field, Value& out);
    // False when the constant is of another type.
    static bool fromValue(const OvValue& value, Value& out);
    static OvValue toValue(const Value& value);
    static void putKey(OvBdbKey& key, const Value& value);
    static Value readKey(const Dbt& key);
};

template <class Trait, class Value>
class OvBdbFieldRecordIteratorT : public OvBdbRecordIterator {
public:
    OvBdbFieldRecordIteratorT(OvBdbCursor cursor, std::unique_ptr<OvEqualOp> op);

protected:
    void getStartKey(OvBdbKey& key) override;
    bool shouldStop(const Dbt& key) override;

private:
    std::unique_ptr<OvEqualOp> m_op;
};

template <class Trait, class Value>
class OvBdbFieldIndexT : public OvBdbSecondaryIndex {
public:
    explicit OvBdbFieldIndexT(const OvString& fileName) : OvBdbSecondaryIndex(fileName) {}

    const wchar_t* getClassName() const override { return L"OvBdbFieldIndexT"; }
    bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) override;
    bool readEqual(const char* field, const OvValue& value, std::vector<std::unique_ptr<OvRecord>>& out,
                   DbTxn* txn) override;

protected:
    bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) override;
};

using OvBdbDsIdIndex = OvBdbFieldIndexT<OvBdbDsIdIndexTrait, OvPath>;
using OvBdbFsIdIndex = OvBdbFieldIndexT<OvBdbFsIdIndexTrait, int64_t>;
using OvBdbTempMonitoredIndex = OvBdbFieldIndexT<OvBdbTempMonitoredIndexTrait, bool>;
using OvBdbOverQuotaIndex = OvBdbFieldIndexT<OvBdbOverQuotaIndexTrait, bool>;

extern template class OvBdbFieldIndexT<OvBdbDsIdIndexTrait, OvPath>;
extern template class OvBdbFieldIndexT<OvBdbFsIdIndexTrait, int64_t>;
extern template class OvBdbFieldIndexT<OvBdbTempMonitoredIndexTrait, bool>;
extern template class OvBdbFieldIndexT<OvBdbOverQuotaIndexTrait, bool>;
