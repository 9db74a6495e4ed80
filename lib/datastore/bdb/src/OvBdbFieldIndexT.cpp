/*
 * Keeps secondary indexes keyed on the value of one record field and answers equality queries from
 * them. A codec for each value type carries the value between record, query constant and key
 * bytes, so the same templates serve paths, 64-bit integers and flags. When a key is derived,
 * extractKey reads the field and encodes it; for a query, createIterator opens one cursor per
 * equality test, while readEqual fetches the matches of a single value directly. Both ways of
 * reading encode the constant with the codec that wrote the keys, and must go on doing so to find
 * them.
 */
#include "OvBdbFieldIndexT.h"

#include <cstring>
#include <sstream>

#include "OvBdbError.h"
#include "OvBdbIndexSupport.h"
#include "OvBdbStoredValue.h"
#include "OvBlock.h"
#include "OvDbt.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvValue.h"

namespace {

OvLogger* s_indexLog = ovGetLogger(L"datastore.bdb.database.index");

// Widens the name byte by byte, which holds for ASCII names only; "abc" gives
// OvBdbFieldRecordIteratorT<abc>.
OvString iteratorName(const char* field)
{
    OvString name = L"OvBdbFieldRecordIteratorT<";
    for (const char* c = field; *c; ++c)
        name += static_cast<wchar_t>(*c);
    return name + L">";
}

} // namespace

// --- value codecs -----------------------------------------------------------

template <>
bool OvBdbFieldCodec<OvPath>::readField(const OvRecord& record, const char* field, OvPath& out)
{
    // Any status but kFieldRead counts as no value, and extractKey then gives the record no key.
    return record.getPathField(field, out) == OvRecord::kFieldRead;
}
template <>
bool OvBdbFieldCodec<OvPath>::fromValue(const OvValue& value, OvPath& out)
{
    return value.getPath(out);
}
template <>
OvValue OvBdbFieldCodec<OvPath>::toValue(const OvPath& value)
{
    return OvValue(value);
}
template <>
void OvBdbFieldCodec<OvPath>::putKey(OvBdbKey& key, const OvPath& value)
{
    key.putPath(value);
}
template <>
OvPath OvBdbFieldCodec<OvPath>::readKey(const Dbt& key)
{
    return OvDbt::toPath(key);
}

template <>
bool OvBdbFieldCodec<int64_t>::readField(const OvRecord& record, const char* field, int64_t& out)
{
    return record.getInt64Field(field, out) == OvRecord::kFieldRead;
}
template <>
bool OvBdbFieldCodec<int64_t>::fromValue(const OvValue& value, int64_t& out)
{
    return value.getNumber(out, OV_BLOCK_INT);
}
template <>
OvValue OvBdbFieldCodec<int64_t>::toValue(const int64_t& value)
{
    return OvValue(static_cast<long long>(value));
}
template <>
void OvBdbFieldCodec<int64_t>::putKey(OvBdbKey& key, const int64_t& value)
{
    // The sign bit is kept as it stands, so negative values sort after the others: -1 becomes
    // eight 0xFF bytes. Equality lookups do not mind, but a range scan across zero would not run
    // in numeric order.
    key.putU64(static_cast<uint64_t>(value));
}
template <>
int64_t OvBdbFieldCodec<int64_t>::readKey(const Dbt& key)
{
    return OvDbt::toInt64(key);
}

template <>
bool OvBdbFieldCodec<bool>::readField(const OvRecord& record, const char* field, bool& out)
{
    return record.getBoolField(field, out) == OvRecord::kFieldRead;
}
template <>
bool OvBdbFieldCodec<bool>::fromValue(const OvValue& value, bool& out)
{
    return value.getBool(out);
}
template <>
OvValue OvBdbFieldCodec<bool>::toValue(const bool& value)
{
    return OvValue(value);
}
template <>
void OvBdbFieldCodec<bool>::putKey(OvBdbKey& key, const bool& value)
{
    key.putFlag(value);
}
template <>
bool OvBdbFieldCodec<bool>::readKey(const Dbt& key)
{
    return OvDbt::toBool(key);
}

// --- iterator ---------------------------------------------------------------

template <class Trait, class Value>
OvBdbFieldRecordIteratorT<Trait, Value>::OvBdbFieldRecordIteratorT(OvBdbCursor cursor, std::unique_ptr<OvEqualOp> op)
    : OvBdbRecordIterator(std::move(cursor), iteratorName(Trait::kField), OvPath(), true), m_op(std::move(op))
{
}

// Encodes the constant as extractKey encodes the field, so that the cursor lands on the first
// entry equal to it or, when there is none, on the next larger key, which shouldStop then turns
// down.
template <class Trait, class Value>
void OvBdbFieldRecordIteratorT<Trait, Value>::getStartKey(OvBdbKey& key)
{
    Value value{};
    OvBdbFieldCodec<Value>::fromValue(m_op->getValue(), value);
    OvBdbFieldCodec<Value>::putKey(key, value);
    OV_LOG(s_plog, 8, this << L" getStartKey: " << value);
}

// Ends the scan at the first key that fails the equality test. Equal keys lie side by side, so
// with keys 5, 5 and 9 a constant of 5 yields both fives and stops at 9, while a constant of 7
// stops at 9 before yielding anything.
template <class Trait, class Value>
bool OvBdbFieldRecordIteratorT<Trait, Value>::shouldStop(const Dbt& key)
{
    const Value value = OvBdbFieldCodec<Value>::readKey(key);
    bool comparable = false;
    const bool stop = !m_op->compareValue(OvBdbFieldCodec<Value>::toValue(value), comparable);
    OV_LOG(s_plog, 8, this << L" shouldStop: value=" << value << L" compval=" << m_op->getValue()
                           << L" shouldStop=" << stop);
    return stop;
}

// --- index ------------------------------------------------------------------

template <class Trait, class Value>
bool OvBdbFieldIndexT<Trait, Value>::extractKey(const Dbt&, const Dbt& value, OvBdbKey& key)
{
    static const OvString recordType(Trait::kRecordType);
    const OvRecord& record = ovReadIndexedRecord(value);
    // A record of another type yields no key even if it has a field of the same name.
    if (!record.getObjectType().isA(recordType))
        return false;
    Value field{};
    if (!OvBdbFieldCodec<Value>::readField(record, Trait::kField, field))
        return false;
    OV_LOG(s_indexLog, 8, L"scallback: indexing field " << Trait::kField << L" with unique value " << field);
    OvBdbFieldCodec<Value>::putKey(key, field);
    return true;
}

// Takes a query only if all its tests are equalities on this field for the indexed record type.
// The tests are checked before the first cursor is opened, so a refusal costs no database work and
// leaves out untouched.
template <class Trait, class Value>
bool OvBdbFieldIndexT<Trait, Value>::createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out)
{
    // Without tests the loop below would refuse nothing and the result would be a container with
    // no iterators, so such a query is declined here.
    if (query.getTestSpecCount() == 0)
        return false;
    const OvString recordType(Trait::kRecordType);
    std::vector<const OvEqualOp*> ops;
    OvQuery::TestSpecIterator specs(query);
    const OvQuery::TestSpec* spec = nullptr;
    while (specs.next(spec)) {
        const auto* equal = dynamic_cast<const OvEqualOp*>(spec->getTestOp());
        if (!spec->getType().isA(recordType) || !equal || equal->getFieldName() != Trait::kField)
            return false;
        ops.push_back(equal);
    }
    auto container = std::make_unique<OvRecordIteratorContainer>();
    for (const OvEqualOp* op : ops) {
        // Each iterator owns a copy of its test and so does not point into the query. The static
        // cast relies on clone keeping the dynamic type, which was checked when the test was
        // collected.
        std::unique_ptr<OvTestOp> copy = op->clone();
        std::unique_ptr<OvEqualOp> equal(static_cast<OvEqualOp*>(copy.release()));
        container->add(std::make_unique<OvBdbFieldRecordIteratorT<Trait, Value>>(openCursor(), std::move(equal)));
    }
    out = std::move(container);
    return true;
}

// False means that this index cannot answer, because the field is another one or the constant does
// not convert to the key type. True with nothing added means that no entry matches. Records are
// appended, so what out already holds stays.
template <class Trait, class Value>
bool OvBdbFieldIndexT<Trait, Value>::readEqual(const char* field, const OvValue& value,
                                               std::vector<std::unique_ptr<OvRecord>>& out, DbTxn* txn)
{
    Value wanted{};
    if (std::strcmp(field, Trait::kField) != 0 || !OvBdbFieldCodec<Value>::fromValue(value, wanted))
        return false;
    OvBdbReadBuffers buffers;
    {
        // The cursor gets a malloc'd copy that Berkeley DB may reallocate, so the key builder can
        // end with this block.
        OvBdbKey start;
        OvBdbFieldCodec<Value>::putKey(start, wanted);
        start.copyForCursor(buffers.key);
    }
    // The cursor goes before the buffers it reads into.
    OvBdbCursor cursor(getHandle(), txn);
    // DB_SET wants the exact key, unlike the range positioning of the iterators, so a missing
    // value gives DB_NOTFOUND and skips the loop.
    int rc = cursor->pget(&buffers.key, &buffers.primaryKey, &buffers.value, DB_SET);
    // Nearly every value is keyed once: the count read from the page the
    // cursor stands on spares the step to the next duplicate, which would
    // copy the cursor and search the index again only to learn there is none.
    db_recno_t count = 0;
    const bool single = rc == 0 && cursor->count(&count, 0) == 0 && count == 1;
    // DB_KEYEMPTY stands for an entry deleted under the cursor: it adds no record, and the loop
    // steps on to the next duplicate.
    while (rc == 0 || rc == DB_KEYEMPTY) {
        if (rc == 0) {
            std::unique_ptr<OvRecord> record =
                OvBdbStoredValue::readStoredRecord(buffers.value.get_data(), buffers.value.get_size());
            if (record)
                out.push_back(std::move(record));
            else
                OV_LOG(s_plog, 5, this << L".readEqual: unreadable stored value at "
                                       << OvDbt::toPath(buffers.primaryKey));
        }
        // A value keyed three times takes three reads and a fourth step that reports DB_NOTFOUND;
        // a value keyed once ends here without that step. If the count failed, single is false and
        // stepping finds the end.
        rc = single ? DB_NOTFOUND : cursor->pget(&buffers.key, &buffers.primaryKey, &buffers.value, DB_NEXT_DUP);
    }
    if (rc != DB_NOTFOUND) {
        OV_LOG(s_plog, 3, this << L".readEqual: " << OvBdbErrorSuffix{rc});
        OV_THROW(ovBdbError(rc));
    }
    return true;
}

// The template members are defined in this source file, so the pairs instantiated here are the
// ones other sources can link to. A new field index needs its own line, and a codec above if its
// value type is new.
template class OvBdbFieldIndexT<OvBdbDsIdIndexTrait, OvPath>;
template class OvBdbFieldIndexT<OvBdbFsIdIndexTrait, int64_t>;
template class OvBdbFieldIndexT<OvBdbTempMonitoredIndexTrait, bool>;
template class OvBdbFieldIndexT<OvBdbOverQuotaIndexTrait, bool>;
