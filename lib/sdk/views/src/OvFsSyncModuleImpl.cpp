#include "OvFsSyncModuleImpl.h"

#include <memory>

#include "OvApiText.h"
#include "OvAuditDump.h"
#include "OvDatabase.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvExportedFolder.h"
#include "OvFileCacheManager.h"
#include "OvFileCacheName.h"
#include "OvFileNameHandler.h"
#include "OvFileStat.h"
#include "OvFsDb.h"
#include "OvFsDbEnumListener.h"
#include "OvFsDbSchemaInfo.h"
#include "OvFsInfo.h"
#include "OvFsManager.h"
#include "OvFsReconcileChid.h"
#include "OvFsRootsManager.h"
#include "OvFsSyncEngine.h"
#include "OvFsSyncStatusListenerAdapter.h"
#include "OvFsUiMessager.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvRecordImpl.h"
#include "OvRootFolder.h"
#include "OvSession.h"
#include "OvTaskNotificationPolicy.h"
#include "OvUiMessagePublisherAdapter.h"

namespace OVIMPL {

namespace {

// A record's datastore path as the engine keys it.
OvDsId fsSyncRecordId(const wchar_t* path)
{
    return OvDsId(OvPath(OvString(path)));
}

// One "file" element per record of the local file database.
class OvFsDbDumpWriter : public OvFsDbEnumListener {
public:
    explicit OvFsDbDumpWriter(OvAuditDump& dump) : m_dump(dump) {}

    void handleFsInfo(std::unique_ptr<OvFsInfo> info) override
    {
        m_dump.beginElement(L"file");
        info->dump(m_dump);
        m_dump.endElement();
    }

private:
    OvAuditDump& m_dump;
};

} // namespace

OvLogger* OvFsSyncModuleImpl::log()
{
    static OvLogger* const logger = ovGetLogger(L"sdk.OvFsSyncModuleImpl");
    return logger;
}

OvFsSyncModuleImpl::OvFsSyncModuleImpl() = default;

OvFsSyncModuleImpl::~OvFsSyncModuleImpl()
{
    // The engine keeps the adapter it was started with: it must show
    // nothing more through it once it is gone.
    if (m_publisher) {
        if (OvFsManager* manager = OvFsManager::instance())
            manager->releaseUiPublisher(m_publisher.get());
        m_publisher.reset();
    }
    m_status.reset();
}

OV::OvModule::OvModuleStatus OvFsSyncModuleImpl::start(OV::OvSession* session)
{
    auto* policy = session ? dynamic_cast<OvTaskNotificationPolicy*>(session->getNotificationPolicy()) : nullptr;
    if (!policy)
        return OV_MODULE_FOREIGN_SESSION;
    // The old adapter goes first: a second start leaves one listener.
    m_status.reset();
    m_status = std::make_unique<OvFsSyncStatusListenerAdapter>(policy->getTaskManager());
    // Normally attached already, when the program registered its listener.
    m_migration.attach();
    m_ready.store(true);
    return OV_MODULE_OK;
}

OV::OvModule::OvModuleStatus OvFsSyncModuleImpl::stop()
{
    m_ready.store(false);
    return OV_MODULE_OK;
}

void OvFsSyncModuleImpl::setDataDirPath(const wchar_t* path)
{
    m_dataDirPath = path ? OvString(path) : OvString();
}

void OvFsSyncModuleImpl::setBinPath(const wchar_t* path)
{
    m_binPath = path ? OvString(path) : OvString();
}

void OvFsSyncModuleImpl::registerMigrationProgressListener(OV::OvFsSyncMigrationProgressListener* listener)
{
    m_migration.setListener(listener);
}

void OvFsSyncModuleImpl::unregisterMigrationProgressListener()
{
    m_migration.clearListener();
}

void OvFsSyncModuleImpl::registerUiMessagePublisher(OV::OvFsUiMessagePublisher* publisher)
{
    if (!publisher)
        return;
    // The engine may hold the earlier adapter: it stops using it first.
    if (m_publisher) {
        if (OvFsManager* manager = OvFsManager::instance())
            manager->releaseUiPublisher(m_publisher.get());
    }
    m_publisher = std::make_unique<OvUiMessagePublisherAdapter>(publisher);
}

wchar_t* OvFsSyncModuleImpl::getMappedFsPath(const wchar_t* recordPath)
{
    OvFsManager* manager = OvFsManager::instance();
    if (!m_ready.load() || !recordPath || !manager)
        return nullptr;
    OvString local;
    if (!manager->getLocalPath(fsSyncRecordId(recordPath), false, local))
        return nullptr;
    return newApiText(local);
}

wchar_t* OvFsSyncModuleImpl::deriveTempMonitoredPath(const wchar_t* recordPath)
{
    OvFsManager* manager = OvFsManager::instance();
    // The record is read through the engine's session, open once running.
    if (!m_ready.load() || !recordPath || !manager || manager->getState() != OvFsManager::State::Running)
        return nullptr;
    OvString local;
    try {
        if (!manager->getTempMonPath(fsSyncRecordId(recordPath), local))
            return nullptr;
    } catch (const OvException& e) {
        OV_LOG(log(), 6, L"no temporary path for " << recordPath << L": " << e.getMessage());
        return nullptr;
    }
    return newApiText(local);
}

wchar_t* OvFsSyncModuleImpl::getTempMonitoredArea()
{
    OvFsManager* manager = OvFsManager::instance();
    if (!m_ready.load() || !manager)
        return nullptr;
    const OvString& area = manager->getSyncEngine().tempMonArea();
    return area.empty() ? nullptr : newApiText(area);
}

bool OvFsSyncModuleImpl::isFileDownloadComplete(const wchar_t* localPath)
{
    if (!localPath)
        return false;
    OvFileStat stat;
    return OvFileStat::stat(stat, OvString(localPath)) == 0;
}

void OvFsSyncModuleImpl::reprioritizeDownload(const wchar_t* recordPath, const wchar_t* versionKey, int priority)
{
    if (!recordPath || !versionKey)
        return;
    // A text that names no version must not throw into the program.
    try {
        OvFileCacheManager::instance().reprioritizeDownload(OvPath(OvString(recordPath)), OvString(versionKey),
                                                            priority);
    } catch (const OvException& e) {
        OV_LOG(log(), 6, L"download of " << recordPath << L" not reprioritized: " << e.getMessage());
    }
}

wchar_t* OvFsSyncModuleImpl::getRootFolderLocalPath(OV::OvFolder* folder) const
{
    OvFsManager* manager = OvFsManager::instance();
    if (!m_ready.load() || !manager)
        return nullptr;
    auto* root = dynamic_cast<OvRootFolder*>(OvRecordImpl::objectOf(folder));
    if (!root)
        return nullptr;
    OvString local;
    if (!root->getMappedPath(manager->getWorkspace().getPath(), local) || local.empty())
        return nullptr;
    return newApiText(local);
}

void OvFsSyncModuleImpl::stopSyncingRoot(const wchar_t* rootPath, const wchar_t* localPath,
                                         OV::OvFsSyncStatusListener* listener)
{
    OvFsManager* manager = OvFsManager::instance();
    if (!m_ready.load() || !manager || !rootPath || !localPath)
        return;
    const OvDsId root = fsSyncRecordId(rootPath);
    OvString folded(localPath);
    OvFileNameHandler::toUpperCase(folded);
    // Before the stop begins: its first events must find their listener.
    m_status->setListener(listener);
    manager->getRootsManager().stopSyncRoot(root, folded, nullptr, false, false);
}

void OvFsSyncModuleImpl::excludeFolder(const wchar_t* localPath)
{
    OvFsManager* manager = OvFsManager::instance();
    if (!m_ready.load() || !manager || !localPath)
        return;
    manager->getRootsManager().excludeFolder(OvString(localPath));
}

bool OvFsSyncModuleImpl::isAnyRootPendingStopSync(wchar_t*& path) const
{
    OvFsManager* manager = OvFsManager::instance();
    if (!m_ready.load() || !manager)
        return false;
    OvString pending;
    if (!manager->getRootsManager().getPendingStop(pending))
        return false;
    path = newApiText(pending);
    return true;
}

void OvFsSyncModuleImpl::unregisterStatusListener(OV::OvFsSyncStatusListener* listener)
{
    if (m_status)
        m_status->unregisterListener(listener);
}

bool OvFsSyncModuleImpl::startFsSyncEngine(OV::OvWorkspace*)
{
    OvFsManager* manager = OvFsManager::instance();
    if (!manager) {
        OV_LOG(log(), 5, L"no local folder sync engine to start");
        return false;
    }
    // Once started the engine's thread uses the messager: it is replaced
    // only before, when nothing can be showing a message through it.
    if (manager->getState() == OvFsManager::State::NotStarted)
        manager->setUiMessager(std::make_unique<OvFsUiMessager>(m_publisher.get(), manager->getTaskGroup()));
    // The engine places every download into a sync folder through a file
    // cache, which takes no file before it has a limit. The file module sets
    // the limits when it starts (and again, harmlessly, after this); a
    // program that syncs folders without one would otherwise never get a
    // file of the account onto its disk.
    try {
        OvFileCacheName::setupFileCaches();
    } catch (const OvException& e) {
        OV_LOG(log(), 5, L"the file caches' limits were not set: " << e.getMessage());
    }
    try {
        manager->start();
    } catch (const OvException& e) {
        OV_LOG(log(), 5, L"the local folder sync engine did not start: " << e.getMessage());
        return false;
    }
    return true;
}

void OvFsSyncModuleImpl::audit(OvAuditDump* dump, OvAuditDump* dirs, const OvString&)
{
    OvFsManager* manager = OvFsManager::instance();
    if (manager && dump && dirs)
        manager->auditDump(*dump, *dirs);
}

bool OvFsSyncModuleImpl::dumpFsDb(OvDatastoreSession*, const OvString& path)
{
    OvFsManager* manager = OvFsManager::instance();
    if (!manager) {
        OV_LOG(log(), 5, L"no local file database to dump");
        return false;
    }
    OvAuditDump dump;
    if (!dump.begin(path)) {
        OV_LOG(log(), 5, L"can't open fsdb dump file at \"" << path << L"\"");
        return false;
    }
    OvFsDb& fsDb = manager->getFsDb();
    OvDatabase* db = fsDb.getDatabase();
    dump.beginElement(L"fsdb");
    dump.beginElement(L"schema");
    if (db) {
        // An unreadable schema record leaves the element bare; the records
        // are still worth dumping.
        try {
            if (std::unique_ptr<OvFsDbSchemaInfo> schema = OvFsDb::getSchemaInfo(*db)) {
                dump.addAttribute(L"revision", schema->getRevision());
                dump.addAttribute(L"build", schema->getBuild());
            }
        } catch (const OvException& e) {
            OV_LOG(log(), 6, L"no schema information: " << e.getMessage());
        }
    }
    dump.endElement();
    OvFsReconcileChid chid;
    if (db)
        chid.loadFromDb(*db);
    dump.beginElement(L"reconciliation");
    dump.addAttribute(L"chid", chid.getChid());
    dump.endElement();
    OvFsDbDumpWriter writer(dump);
    fsDb.dump(OvString(), writer);
    dump.endElement();
    return true;
}

} // namespace OVIMPL
