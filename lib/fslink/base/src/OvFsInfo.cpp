#include "OvFsInfo.h"

#include "OvObjectFactory.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvFsInfo> s_factory(L"OvFsInfo", L"OvObject");
constexpr uint8_t kFieldFlag = 128;
} // namespace

OvFsInfo::OvFsInfo()
    : m_fsId(0),
      m_creationTime(0),
      m_lastWriteTime(0),
      m_fileSize(-1),
      m_nativeAttributes(0),
      m_reconcileFlags(0),
      m_reconcileChid(0)
{
}

void OvFsInfo::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvPath fsPath(m_fsPath, L'\\');
    OvRecordExchangeT<OvPath>::exchange(fsPath, "fs_path", context);
    if (context.isLoad())
        m_fsPath = fsPath.getPath();
    OvRecordExchangeT<int64_t>::exchange(m_fsId, "fs_id", context);
    OvPath dsId(m_dsId);
    OvRecordExchangeT<OvPath>::exchange(dsId, "dsid", context);
    if (context.isLoad())
        m_dsId = OvDsId(dsId);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_creationTime, "creat_time", 0, context, kFieldFlag);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_lastWriteTime, "last_write_time", 0, context, kFieldFlag);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_fileSize, "file_size", 0, context, kFieldFlag);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_nativeAttributes, "nw_at", 0, context, kFieldFlag);
    OvRecordExchangeT<OvString>::exchangeDefault(m_fileKey, "file_key", OvString(), context, kFieldFlag);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_reconcileFlags, "reco_flags", 0, context, kFieldFlag);
    OvRecordExchangeT<uint64_t>::exchangeDefault(m_reconcileChid, "reco_chid", 0, context);
}
