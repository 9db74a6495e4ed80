#include "OvFileInfo.h"

#include "OvAuditDump.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvFileInfo> s_factory(L"OvFileInfo", L"OvObject");
}

OvFileInfo::~OvFileInfo() = default;

void OvFileInfo::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_storageKey, "storage_key", OvString(), context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_uploadPriority, "upload_priority", 0u, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_haveLocalCopy, "have_local_copy", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_presentOnServer, "present_on_server", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_downloadRequested, "download_requested", false, context);
    if (context.isLoad()) {
        if (context.record->getPathField("source_dsid", m_sourceDsId) != OvRecord::kFieldRead)
            m_sourceDsId.clear();
    } else if (!m_sourceDsId.isEmpty() || context.record->findField("source_dsid").isValid()) {
        context.record->setPathField("source_dsid", m_sourceDsId);
    }
    OvRecordExchangeT<int64_t>::exchangeDefault(m_localSize, "local_size", int64_t(-1), context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_totalSize, "total_size", int64_t(0), context);
}

void OvFileInfo::dumpAttributes(OvAuditDump& dump) const
{
    dump.addAttribute(L"storage_key", m_storageKey);
    dump.addAttribute(L"local_size", m_localSize);
    dump.addAttribute(L"total_size", m_totalSize);
    dump.addAttribute(L"priority", m_uploadPriority);
    // No previous version is tracked yet by the file records layer.
    dump.addAttribute(L"previous_key", L"");
    dump.addAttribute(L"on_server", m_presentOnServer);
    dump.addAttribute(L"marked_for_download", m_downloadRequested);
}
