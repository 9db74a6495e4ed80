/*
 * Carries a file transfer request as a record: the group's path, a file key, a byte range and
 * optionally a hash of the file. Exchanging goes through the base object first, then through named
 * fields, so those names are the format both ends must share.
 */
#include "OvFileMsg.h"

#include "OvFileHash.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvFileMsg> s_fileMsgFactory(L"OvFileMsg", L"OvObject");
}

OvFileMsg::OvFileMsg() = default;

OvFileMsg::OvFileMsg(const OvPath& groupPath, const OvString& fileKey, int64_t offset, int64_t bytesRequested,
                     std::unique_ptr<OvFileHash> hash)
    : m_groupPath(groupPath), m_fileKey(fileKey), m_offset(offset), m_bytesRequested(bytesRequested),
      m_resumption(true), m_hash(std::move(hash))
{
}

OvFileMsg::~OvFileMsg() = default;

// Ownership passes to the caller; a second call returns null.
std::unique_ptr<OvFileHash> OvFileMsg::takeHash()
{
    return std::move(m_hash);
}

void OvFileMsg::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvPath>::exchange(m_groupPath, "group_path", context);
    OvRecordExchangeT<OvString>::exchange(m_fileKey, "group_key", context);
    OvRecordExchangeT<int64_t>::exchange(m_offset, "offset", context);
    OvRecordExchangeT<int64_t>::exchange(m_bytesRequested, "bytes_requested", context);
    // A record lacking this field reads as false, whereas the constructor taking an offset sets
    // true.
    OvRecordExchangeT<bool>::exchangeDefault(m_resumption, "resumption", false, context);
    OvRecordExchangeT<std::unique_ptr<OvFileHash>>::exchange(m_hash, "hash", context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_transformQuery, "transform_query", OvString(), context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_transformType, "transform_type", kTransformNone, context);
}
