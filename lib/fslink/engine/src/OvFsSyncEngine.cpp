#include "OvFsSyncEngine.h"

#include "OvFsInfo.h"
#include "OvLog.h"
#include "OvXattrSet.h"

OvLogger* OvFsSyncEngine::s_plog = ovGetLogger(L"fs.sync");

OvFsSyncEngine::OvFsSyncEngine(const Context& context) : m_context(context) {}

void OvFsSyncEngine::handleAdd(const OvString&, OvFsInfo&, OvFsInfo*) {}
void OvFsSyncEngine::handleDelete(const OvString&, OvFsInfo*) {}
void OvFsSyncEngine::handleMove(const OvString&, const OvString&, OvFsInfo&, OvFsInfo*) {}
void OvFsSyncEngine::handleEdit(const OvString&, OvFsInfo&, OvFsInfo*) {}
void OvFsSyncEngine::freeXattrs(const OvString&, OvFsInfo&, std::unique_ptr<OvXattrSet>, OvFsInfo*) {}
void OvFsSyncEngine::rescanVolume(const OvString&) {}
void OvFsSyncEngine::handleAddNameConflict(OvFsInfo&, const OvString&, OvDatastoreObject&) {}
void OvFsSyncEngine::createObjectForNewEntry(const OvString&, OvFsInfo&, const OvDsId&) {}
void OvFsSyncEngine::applyLocalAttributes(const OvFsInfo&, const OvFsInfo&) {}
void OvFsSyncEngine::applyDsAttributes(const OvString&, const OvFsCommonFile&, OvFsInfo&, bool) {}
void OvFsSyncEngine::saveStubRecord(const OvDsId&, const OvString&, const OvString&) {}
bool OvFsSyncEngine::simulateDownload(OvFileGroup&, const OvString&, const OvString&) { return false; }
void OvFsSyncEngine::copyFromImportPath(OvFileGroup&, const OvString&, const OvString&) {}
bool OvFsSyncEngine::isStub(const OvFsInfo& record) { return record.getFsId() == -1; }
void OvFsSyncEngine::startTempMonArea() {}
void OvFsSyncEngine::cleanTempMonArea() {}
bool OvFsSyncEngine::getTempMonPath(const OvDsId&, OvString&) { return false; }
