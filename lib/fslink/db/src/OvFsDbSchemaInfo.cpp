/*
 * Loads and saves the database's schema record, a revision number and a build version, and formats
 * both for log lines.
 */
#include "OvFsDbSchemaInfo.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvFsDbSchemaInfo> s_fsDbSchemaInfoFactory(L"OvFsDbSchemaInfo", L"OvObject");
constexpr uint8_t kSchemaInfoFieldFlag = 128;
} // namespace

void OvFsDbSchemaInfo::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    if (context.isLoad()) {
        OvRecordExchangeT<uint32_t>::exchange(m_revision, "revision", context);
    } else {
        // Saving has its own branch because the flag is set on the stored field, which must exist
        // before getField fetches it.
        context.record->setUIntField("revision", m_revision);
        context.record->getField("revision").setFlags(kSchemaInfoFieldFlag);
    }
    OvRecordExchangeT<OvVersion>::exchange(m_build, "build", context);
}

std::wostream& operator<<(std::wostream& os, const OvFsDbSchemaInfo& info)
{
    return os << info.getRevision() << L" (build=" << info.getBuild() << L")";
}
