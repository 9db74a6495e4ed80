/*
 * Loads query records into OvFsInfo objects and passes them to handleFsInfo. A record whose load
 * throws OvException is logged and skipped, so the enumeration goes on.
 */
#include "OvFsDbEnumListener.h"

#include "OvException.h"
#include "OvFsInfo.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvRecord.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"fslink.db.enum");
} // namespace

void OvFsDbEnumListener::handleRecord(OvQuery&, std::unique_ptr<OvRecord> record)
{
    // Counted before the load, so skipped records are included.
    ++m_count;
    auto info = std::make_unique<OvFsInfo>();
    try {
        info->load(*record);
    } catch (const OvException& e) {
        OvPath key;
        record->getPathField("fs_path", key);
        OV_LOG(s_plog, 5, L"skipped unreadable record at \"" << key << L"\": " << e);
        return;
    }
    handleFsInfo(std::move(info));
}
