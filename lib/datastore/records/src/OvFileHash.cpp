/*
 * Keeps the bytes of a file hash and moves them in and out of records, with factories registered
 * for the base class and its two derived kinds. The buffer is const, so a load swaps in a new one
 * instead of changing bytes in place. With no buffer, getData returns a static empty vector, so
 * callers get a valid reference.
 */
#include "OvFileHash.h"

#include "OvBinary.h"
#include "OvMerkleTreeFileHash.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvSHA1FileHash.h"
#include "OvValue.h"

namespace {
OvObjectFactoryT<OvFileHash> s_fileHashFactory(L"OvFileHash", L"OvObject");
OvObjectFactoryT<OvMerkleTreeFileHash> s_merkleFactory(L"OvMerkleTreeFileHash", L"OvFileHash");
OvObjectFactoryT<OvSHA1FileHash> s_sha1Factory(L"OvSHA1FileHash", L"OvFileHash");

const std::vector<uint8_t> kNoData;
} // namespace

OvFileHash::OvFileHash(std::vector<uint8_t> data)
    : m_data(std::make_shared<const std::vector<uint8_t>>(std::move(data)))
{
}

OvFileHash::~OvFileHash() = default;

void OvFileHash::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    if (context.isLoad()) {
        OvValue value;
        OvBinary bytes;
        // A missing field or one that is not binary leaves no hash at all, so a reused object
        // cannot keep its old bytes.
        if (context.record->getValueField("hash_data", value) == OvRecord::kFieldRead && value.getBinary(bytes))
            m_data = std::make_shared<const std::vector<uint8_t>>(bytes.pb, bytes.pb + bytes.cb);
        else
            m_data.reset();
    } else {
        const std::vector<uint8_t>& data = getData();
        context.record->setValueField("hash_data", OvValue(OvBinary(data.data(), static_cast<uint32_t>(data.size()))));
    }
}

const std::vector<uint8_t>& OvFileHash::getData() const { return m_data ? *m_data : kNoData; }

std::unique_ptr<OvFileHash> OvFileHash::clone() const
{
    OvRecord record;
    save(record);
    std::unique_ptr<OvObject> created(OvObjectManager::instance().createObject(record));
    // Ownership passes to the new pointer after the cast succeeds; otherwise created still deletes
    // the object.
    if (auto* hash = dynamic_cast<OvFileHash*>(created.get())) {
        created.release();
        return std::unique_ptr<OvFileHash>(hash);
    }
    return nullptr;
}
