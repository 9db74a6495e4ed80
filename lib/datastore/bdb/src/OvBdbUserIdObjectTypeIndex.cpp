/*
 * Indexes records by bucket, object type and path, and answers queries on one bucket with a key
 * range for each type tested. extractKey and createIterator share putTypeKey, so start keys have
 * the layout of stored ones. The stop condition decodes each key with OvDbt::toUserIdObjectType,
 * which must match that layout.
 */
#include "OvBdbUserIdObjectTypeIndex.h"

#include "OvBdbIndexSupport.h"
#include "OvBdbStoredValue.h"
#include "OvDbt.h"
#include "OvLog.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvQuery.h"

namespace {

// Reversing the type text turns a common ending into a common prefix, so types whose texts end
// alike sort together: "ab/c" and "x/c" become "c/ba" and "c/x".
void putTypeKey(OvBdbKey& key, uint32_t bucket, const OvObjectType& type, const OvPath& path)
{
    key.putU64(bucket);
    const OvString& text = type.getText();
    key.putText(OvString(text.rbegin(), text.rend()));
    key.putPath(path);
}

} // namespace

bool OvBdbUserIdObjectTypeIndex::extractKey(const Dbt&, const Dbt& value, OvBdbKey& key)
{
    OvPath path;
    int32_t bucket = -1;
    OvObjectType type;
    OvBdbStoredValue::readStoredPathBucketType(value.get_data(), value.get_size(), path, bucket, type);
    // A bucket of -1 is stored as 4294967295. createIterator declines queries for bucket -1, so it
    // starts no scan there.
    putTypeKey(key, static_cast<uint32_t>(bucket), type, path);
    return true;
}

bool OvBdbUserIdObjectTypeIndex::createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out)
{
    const int bucket = query.getPath().getBucketNumber();
    if (bucket == -1 || query.getTestSpecCount() == 0)
        return false;
    std::vector<OvObjectType> types;
    OvQuery::TestSpecIterator specs(query);
    const OvQuery::TestSpec* spec = nullptr;
    while (specs.next(spec)) {
        const OvString& name = spec->getType().getName();
        // Every record is one of these: the whole bucket would be read.
        if (name == L"OvDatastoreObject" || name == L"OvObject")
            return false;
        types.push_back(spec->getType());
    }
    auto container = std::make_unique<OvRecordIteratorContainer>();
    for (const OvObjectType& type : types) {
        OvBdbKey start;
        // The empty path makes the start key sort no later than the keys of this type with a real
        // path.
        putTypeKey(start, static_cast<uint32_t>(bucket), type, OvPath());
        // Bucket and type are captured by value because the iterator runs the condition after this
        // call has returned. The first key of another bucket or an unrelated type ends the range,
        // so matching keys must lie next to each other.
        auto stop = [bucket, type](const OvBdbKeyRangeIterator& self, const Dbt& key) {
            uint32_t keyBucket = 0;
            OvObjectType keyType;
            OvPath keyPath;
            OvDbt::toUserIdObjectType(key, keyBucket, keyType, keyPath);
            const bool matches = keyBucket == static_cast<uint32_t>(bucket) && keyType.isA(type);
            OV_LOG(OvBdbRecordIterator::s_plog, 8,
                   &self << L" Testing stop condition for record with userid " << keyBucket << L" (query userid "
                         << bucket << L") and otype " << keyType << L" (query otype " << type
                         << L"), matches: " << matches);
            return !matches;
        };
        container->add(std::make_unique<OvBdbKeyRangeIterator>(openCursor(), getClassName(), std::move(start), stop));
    }
    out = std::move(container);
    return true;
}
