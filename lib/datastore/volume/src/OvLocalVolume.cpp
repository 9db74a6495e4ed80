#include "OvLocalVolume.h"

#include <algorithm>
#include <exception>
#include <string>

#include <ace/Guard_T.h>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvBdbRecursiveMembershipQueryTester.h"
#include "OvCommitBatcher.h"
#include "OvDatabase.h"
#include "OvClientVolumeBootstrap.h"
#include "OvDatastoreLoginInfo.h"
#include "OvDatastoreResponseListener.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFatal.h"
#include "OvFileOp.h"
#include "OvLocalVolumeGroupSave.h"
#include "OvLocalVolumeInfo.h"
#include "OvLocalVolumeLock.h"
#include "OvLocalVolumeRepeat.h"
#include "OvLog.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvMemDatabase.h"
#include "OvOrphanManager.h"
#include "OvPlatformFile.h"
#include "OvPlatformMonitorAgent.h"
#include "OvPostConflictResolutionCallback.h"
#include "OvPreConflictResolutionCallback.h"
#include "OvRecord.h"
#include "OvRecursiveMembershipQueryTester.h"
#include "OvTaskGroup.h"
#include "OvStoredRecordSize.h"
#include "OvThreadTaskManager.h"
#include "OvTxn.h"
#include "OvUtf8.h"
#include "OvVolumeBootstrapChannel.h"
#include "OvVolumeManager.h"

OvLogger* OvLocalVolume::s_plog = ovGetLogger(L"datastore.local_volume");
OvLogger* OvLocalVolume::s_pperf = ovGetLogger(L"perf.datastore.local_volume");

namespace {

using ReadGuard = ACE_Read_Guard<ACE_RW_Thread_Mutex>;
using WriteGuard = ACE_Write_Guard<ACE_RW_Thread_Mutex>;

// The exit code of a process that cannot run on its local volume.
constexpr int kFatalExitCode = 1;

} // namespace

OvLocalVolume::OvLocalVolume() = default;

OvLocalVolume::~OvLocalVolume()
{
    // Before retiring: a query whose owner closes it from here on, through a
    // session that finds the volume retired, may be deleted at once, so no
    // change must reach it from a task still running until close.
    dropOpenQueries();
    // Listeners of its requests may outlive it: none reaches it from here on.
    retire();
    {
        // A save still running (a group commit's task, a request on a
        // service thread) reads them under the state lock: deleted under it,
        // no callback is deleted while it runs.
        WriteGuard guard(m_stateLock);
        m_saveCallbacks.clear();
        m_filterCallbacks.clear();
    }
    try {
        close();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"exception closing volume: " << e);
    } catch (...) {
        OV_LOG(s_plog, 5, L"exception closing volume");
    }
    m_orphanManager.reset();
    m_clientTaskGroup.reset();
    m_serverTaskGroup.reset();
    m_taskManager.reset();
    m_membershipTester.reset();
}

void OvLocalVolume::setDatabase(std::unique_ptr<OvDatabase> database)
{
    WriteGuard guard(m_stateLock);
    if (database.get() != m_database.get())
        m_database = std::move(database);
}

void OvLocalVolume::setVolumeId(uint32_t volumeId)
{
    WriteGuard guard(m_stateLock);
    m_volumeId = volumeId;
}

void OvLocalVolume::addSaveCallback(const OvObjectType& type,
                                    std::unique_ptr<OvPostConflictResolutionCallback> callback)
{
    WriteGuard guard(m_stateLock);
    m_saveCallbacks.emplace_back(type, std::move(callback));
}

void OvLocalVolume::addFilterCallback(const OvObjectType& type,
                                      std::unique_ptr<OvPreConflictResolutionCallback> callback)
{
    WriteGuard guard(m_stateLock);
    m_filterCallbacks.emplace_back(type, std::move(callback));
}

void OvLocalVolume::removeCallbacks(const OvObjectType& type)
{
    WriteGuard guard(m_stateLock);
    auto sameType = [&](const auto& entry) { return entry.first == type; };
    m_saveCallbacks.erase(std::remove_if(m_saveCallbacks.begin(), m_saveCallbacks.end(), sameType),
                          m_saveCallbacks.end());
    m_filterCallbacks.erase(std::remove_if(m_filterCallbacks.begin(), m_filterCallbacks.end(), sameType),
                            m_filterCallbacks.end());
}

std::vector<OvPostConflictResolutionCallback*> OvLocalVolume::getSaveCallbacks(const OvObjectType& type)
{
    ReadGuard guard(m_stateLock);
    std::vector<OvPostConflictResolutionCallback*> found;
    for (auto& entry : m_saveCallbacks)
        if (entry.first == type)
            found.push_back(entry.second.get());
    return found;
}

std::vector<OvPreConflictResolutionCallback*> OvLocalVolume::getFilterCallbacks(const OvObjectType& type)
{
    ReadGuard guard(m_stateLock);
    std::vector<OvPreConflictResolutionCallback*> found;
    for (auto& entry : m_filterCallbacks)
        if (entry.first == type)
            found.push_back(entry.second.get());
    return found;
}

bool OvLocalVolume::isPersistent() const
{
    ReadGuard guard(m_stateLock);
    return dynamic_cast<OvMemDatabase*>(m_database.get()) == nullptr;
}

uint32_t OvLocalVolume::getVolumeId() const
{
    return m_volumeId.load();
}

ACE_Thread_Mutex& OvLocalVolume::getBucketLock(int32_t bucket)
{
    const auto key = static_cast<uint32_t>(bucket);
    {
        ReadGuard guard(m_bucketTableLock);
        auto it = m_bucketLocks.find(key);
        if (it != m_bucketLocks.end()) {
            OV_LOG(s_plog, 9, L"bucket lock exists for " << bucket);
            return *it->second;
        }
    }
    WriteGuard guard(m_bucketTableLock);
    OV_LOG(s_plog, 7, L"initializing bucket lock for " << bucket);
    // When another thread stored one meanwhile, the table keeps the first.
    auto it = m_bucketLocks.emplace(key, std::make_unique<ACE_Thread_Mutex>()).first;
    return *it->second;
}

// --- opening and closing -------------------------------------------------

void OvLocalVolume::open()
{
    OV_LOG(s_pperf, 7, L"open");
    m_schemaRejected = false;
    m_idBootstrapped = false;
    // Built before any volume lock is taken: its construction takes the
    // configuration's locks, which a configure holds while it sets a
    // volume's database under the volume's lock.
    OvPlatformMonitorAgent::instance();
    try {
        // A client volume created now takes its id from the service and its
        // login from the login manager: both may wait long (a network round
        // trip, the user), so they are fetched between two passes with no
        // lock of the volume held.
        if (!openUnderLock(nullptr)) {
            const NewVolumeInfo created = prepareNewVolume();
            openUnderLock(&created);
        }
        // Outside the state lock: its recovery runs volume operations.
        if (m_orphanManager)
            m_orphanManager->start();
        if (m_idBootstrapped)
            finishClientBootstrap();
    } catch (const OvException& e) {
        failOpen(e.toString());
    } catch (const std::exception& e) {
        failOpen(ovFromOsString(e.what()));
    } catch (...) {
        failOpen(L"unknown exception");
    }
    OV_LOG(s_pperf, 7, L"~open");
}

void OvLocalVolume::failOpen(const OvString& what)
{
    stopCommitBatcher();
    {
        WriteGuard guard(m_stateLock);
        m_info.reset();
        m_awaitingNewInfo = false;
        try {
            if (m_database && m_database->isOpen())
                m_database->close();
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"closing the database after a failed open: " << e);
        }
    }
    // A rejected schema has been reported through the fatal hook already.
    if (m_schemaRejected)
        throw;
    OV_LOG(s_plog, 5, L"error opening volume: " << what);
    if (m_server) {
        // The service goes on without this volume; the monitor counts it.
        OvPlatformMonitorAgent::instance().notifyFatalEvent(L"volume", L"volume open failed");
        throw;
    }
    // A client that gave its start up while the volume waited for its id
    // is going away by its own choice: its caller hears the failure.
    if (OvVolumeBootstrapChannel::bootstrapsCancelled())
        throw;
    // The client cannot run without its volume.
    ovFatal(L"error opening volume", kFatalExitCode);
}

bool OvLocalVolume::openUnderLock(const NewVolumeInfo* created)
{
    WriteGuard guard(m_stateLock);
    if (isOpen())
        return true;
    if (created && !m_awaitingNewInfo)
        OV_THROW(OvVolumeException(L"volume closed while it was being created"));
    if (!m_database)
        OV_THROW(OvVolumeException(L"no database configured"));

    if (!m_awaitingNewInfo)
        openDatabase();
    m_awaitingNewInfo = false;
    if (!loadOrCreateInfo(created)) {
        // The database stays open for the second pass.
        m_awaitingNewInfo = true;
        return false;
    }
    {
        ACE_Guard<ACE_Thread_Mutex> chids(m_bucketChidLock);
        m_bucketChids.clear();
    }
    setOpen(true);
    m_lazyCommits = m_database->commitsLazily();
    if (m_lazyCommits) {
        auto batcher = std::make_shared<OvCommitBatcher>(std::vector<OvDatabase*>{m_database.get()});
        ACE_Guard<ACE_Thread_Mutex> batcherGuard(m_commitBatcherLock);
        m_commitBatcher = std::move(batcher);
    }

    if (!m_server) {
        // The delayed purges, one at a time.
        m_clientTaskGroup = std::make_unique<OvTaskGroup>(nullptr, true, true);
        m_clientTaskGroup->start();
    } else {
        m_serverTaskGroup = std::make_unique<OvTaskGroup>(m_serverTaskManager, true, false);
        m_serverTaskGroup->start();
        ACE_Guard<ACE_Thread_Mutex> groups(m_groupLock);
        m_groupTasksStopped = false;
        if (m_groupTasks)
            m_groupTasks->start();
        m_orphanManager = std::make_unique<OvOrphanManager>(*this, m_serverTaskManager);
    }
    return true;
}

void OvLocalVolume::openDatabase()
{
    // The slow-query logger's one thread.
    m_taskManager = std::make_unique<OvThreadTaskManager>(L"OvLocalVolume", nullptr);
    m_taskManager->setNumThreads(1);
    m_taskManager->start();

    if (m_server)
        m_database->setServer(true);
    auto* bdb = dynamic_cast<OvBdbDatabase*>(m_database.get());
    if (bdb && !m_server) {
        OV_LOG(s_plog, 6, L"initializing bdb recursive membership support");
        if (!bdb->supportsRecursiveMembershipQueries())
            bdb->enableRecursiveMembershipQueries();
        m_membershipTester = std::make_unique<OvBdbRecursiveMembershipQueryTester>(*bdb);
    } else {
        // Other stores answer from their stored collections, read when a
        // test needs them; a service volume has no such queries.
        m_membershipTester.reset();
        if (!bdb && !m_server)
            m_membershipTester = m_database->createMembershipTester();
        if (m_membershipTester)
            OV_LOG(s_plog, 6, L"initializing recursive membership tester over the stored collections");
        else
            OV_LOG(s_plog, 6, L"not initializing recursive membership tester");
    }

    // The monitor's database gauge counts the volumes opening right now: up
    // before the database opens, down once it has, or has failed to.
    OvPlatformMonitorAgent& monitor = OvPlatformMonitorAgent::instance();
    monitor.notifyDependency(false);
    // Whatever kind of store it is: its folder is made private before the
    // open creates files there, and the files the open made (and those an
    // earlier version left with wider modes) are made private after it. A
    // file the store adds later is created inside the private folder.
    const OvString files = m_database->getFilesDirectory();
    try {
        if (!files.empty())
            restrictToOwner(files, true);
        m_database->open();
    } catch (...) {
        monitor.notifyDependency(true);
        throw;
    }
    monitor.notifyDependency(true);
    if (!files.empty())
        restrictToOwner(files, false);
}

void OvLocalVolume::restrictToOwner(const OvString& directory, bool create)
{
    // The volume holds the saved login, whose hash is as good as the password.
    if (create) {
        const int rc = OvFileOp::mkdir(directory, true);
        if (rc != 0 && rc != EEXIST)
            return; // the database's own open reports the failure
    }
    if (!ovplatform::restrictDirectoryToOwner(ovToOsString(directory)))
        OV_LOG(s_plog, 5, L"could not restrict " << directory << L" to its owner");
}

bool OvLocalVolume::loadOrCreateInfo(const NewVolumeInfo* created)
{
    std::unique_ptr<OvTxn> txn = m_database->createTxn();
    if (!txn || txn->start() != OV_DB_SUCCESS)
        OV_THROW(OvVolumeException(L"start txn failed"));

    OvDsId infoId;
    OvDsIdManager::instance().getVolInfoDsId(infoId);
    std::unique_ptr<OvRecord> record;
    const OvVolumeStatus status = getFromDb(infoId, record, txn.get());
    if (status == VOL_STATUS_OK) {
        std::unique_ptr<OvDatastoreObject> object;
        try {
            object = OvDatastoreObject::createFromRecord(std::move(record));
        } catch (const OvRecordException& e) {
            OV_LOG(s_plog, 5, L"volume information cannot be read: " << e);
        }
        checkInfo(std::move(object));
        if (created)
            OV_LOG(s_plog, 6, L"volume info was stored while the new volume's id was obtained; keeping it");
    } else if (status == VOL_STATUS_NOT_FOUND) {
        if (!m_server && !created) {
            // Nothing was written: the transaction is not kept open across
            // the wait for what the new volume needs.
            txn->abort();
            return false;
        }
        if (created) {
            m_volumeId = created->volumeId;
            m_idBootstrapped = created->bootstrapped;
        }
        initNewInfo(infoId);
        if (created)
            saveLoginInfo(txn.get(), created->login);
    } else {
        OV_THROW(OvVolumeException(L"vol info lookup failed with status " + std::to_wstring(status)));
    }

    // Every run starts above the last stored mark, at a whole block.
    const int64_t saved = m_info->getChidSaved();
    const int64_t current = saved - saved % kChidBlock + kChidBlock;
    const int64_t mark = current + kChidBlock;
    m_info->setChidSaved(mark);
    OvRecord& infoRecord = m_info->getRecord();
    if (writeToDb(infoId, infoRecord, txn.get()) != VOL_STATUS_OK)
        OV_THROW(OvVolumeException(L"could not save info"));
    if (txn->commit() != OV_DB_SUCCESS)
        OV_THROW(OvVolumeException(L"commit txn failed"));

    WriteGuard chid(m_chidLock);
    m_currentChid = current;
    m_storedMark = mark;
    m_pendingMark = 0;
    m_pendingMarkTxn = nullptr;
    return true;
}

void OvLocalVolume::checkInfo(std::unique_ptr<OvDatastoreObject> object)
{
    auto* info = dynamic_cast<OvLocalVolumeInfo*>(object.get());
    if (!info || info->getChidSaved() == 0 || info->getVolumeId() == 0)
        OV_THROW(OvVolumeException(L"invalid or corrupt vol info"));
    const auto storedId = static_cast<uint32_t>(info->getVolumeId());
    if (m_volumeId != 0 && m_volumeId != storedId)
        OV_THROW(OvVolumeException(L"configured volume id " + std::to_wstring(m_volumeId) +
                                   L" does not match retrieved id " + std::to_wstring(storedId)));
    m_volumeId = storedId;
    if (info->getSchema() != OvLocalVolumeInfo::kSchema) {
        OvString message = L"Database schema " + std::to_wstring(info->getSchema()) +
                           L" not compatible with app schema " + std::to_wstring(OvLocalVolumeInfo::kSchema) +
                           L" - delete databases and re-start";
        OV_LOG(s_plog, 5, message);
        // Nothing may run on records of another schema.
        m_schemaRejected = true;
        ovFatal(message, kFatalExitCode);
    }
    OV_LOG(s_plog, 6,
           L"retrieved vol info with vid=" << info->getVolumeId() << L", schema=" << info->getSchema()
                                           << L", and chid=" << info->getChidSaved());
    object.release();
    m_info.reset(info);
}

void OvLocalVolume::initNewInfo(const OvDsId& infoId)
{
    OV_LOG(s_plog, 6, L"initializing new volume info");
    // A server volume's id is configured; a client's came with its new
    // volume information.
    if (m_volumeId == 0)
        OV_THROW(OvVolumeException(L"volume id not set"));
    m_info = std::make_unique<OvLocalVolumeInfo>();
    m_info->setPath(infoId);
    m_info->setVolumeId(m_volumeId);
    // The volume id in the high half: change ids of different volumes never
    // meet.
    m_info->setChidSaved(static_cast<int64_t>(static_cast<uint64_t>(m_volumeId) << 32));
    m_info->setSchema(OvLocalVolumeInfo::kSchema);
}

OvLocalVolume::NewVolumeInfo OvLocalVolume::prepareNewVolume()
{
    NewVolumeInfo created;
    created.volumeId = m_volumeId.load();
    if (created.volumeId == 0) {
        // A client obtains its id from the service through the installed
        // bootstrap.
        OvClientVolumeBootstrap* bootstrap = OvClientVolumeBootstrap::installed();
        if (!bootstrap)
            OV_THROW(OvVolumeException(L"volume id not set"));
        OV_LOG(s_plog, 6, L"bootstrapping client volume ID from server");
        OvLoginManager::instance().notifyVolBootstrapStarting();
        created.volumeId = bootstrap->obtainVolumeId();
        if (created.volumeId == 0)
            OV_THROW(OvVolumeException(L"Bootstrap failed"));
        OV_LOG(s_plog, 8, L"bootstrapped volume with ID " << created.volumeId);
        created.bootstrapped = true;
    }
    if (!OvLoginManager::instance().getLoginInfo(created.login))
        OV_THROW(OvVolumeException(L"If we just bootstrapped the volume, we should have a login info, but we don't."));
    return created;
}

void OvLocalVolume::finishClientBootstrap()
{
    // Without the state lock: the records arrive as ordinary saves.
    if (OvClientVolumeBootstrap* bootstrap = OvClientVolumeBootstrap::installed())
        bootstrap->populate(*this);
    OvLoginManager::instance().notifyVolBootstrapDone();
}

void OvLocalVolume::saveLoginInfo(OvTxn* txn, const OvLoginInfo& login)
{
    OvDatastoreLoginInfo saved(login);
    OvDsId path;
    OvDsIdManager::instance().getLoginInfoDsId(path);
    saved.setPath(path);
    if (writeToDb(path, saved.getRecord(), txn) != VOL_STATUS_OK)
        OV_THROW(OvVolumeException(L"could not save login info"));
    OV_LOG(s_plog, 6, L"Saved login info to local volume after volume bootstrap.");
}

void OvLocalVolume::close()
{
    // Before the state lock: a running purge or orphan update holds it for
    // reading, and stopping waits for it. Queued purges are dropped; their
    // records stay as deleted records.
    if (m_orphanManager)
        m_orphanManager->stop();
    if (m_clientTaskGroup)
        m_clientTaskGroup->stop();
    if (m_serverTaskGroup)
        m_serverTaskGroup->stop();
    stopGroupTasks();
    stopCommitBatcher();
    WriteGuard guard(m_stateLock);
    // Its open queries are closed with it: their owners close them later
    // through their sessions, and none may be left registered then.
    dropOpenQueries();
    if (m_taskManager)
        m_taskManager->stop();
    // A volume between the passes of its creation has its database open.
    const bool creating = m_awaitingNewInfo;
    m_awaitingNewInfo = false;
    if (!isOpen() && !creating)
        return;
    if (m_database)
        m_database->close();
    {
        WriteGuard table(m_bucketTableLock);
        m_bucketLocks.clear();
    }
    OvVolume::close();
}

void OvLocalVolume::stopCommitBatcher()
{
    std::shared_ptr<OvCommitBatcher> batcher;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_commitBatcherLock);
        batcher = std::move(m_commitBatcher);
    }
    if (batcher)
        batcher->stop();
}

std::shared_ptr<OvCommitBatcher> OvLocalVolume::commitBatcher()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_commitBatcherLock);
    return m_commitBatcher;
}

void OvLocalVolume::whenDurable(OvTaskGroup& replyTo, std::function<void(bool)> done)
{
    const std::shared_ptr<OvCommitBatcher> batcher = commitBatcher();
    if (!batcher) {
        // Its commits are durable when they return; or the volume is closed
        // and nothing makes sure that the last ones are.
        const bool durable = !m_lazyCommits.load();
        OvCommitBatcher::answerNow(
            replyTo, [done = std::move(done), durable](OvDatabaseStatus) { done(durable); }, OV_DB_SUCCESS);
        return;
    }
    batcher->afterDurable(replyTo,
                          [done = std::move(done)](OvDatabaseStatus status) { done(status == OV_DB_SUCCESS); });
}

void OvLocalVolume::hurryDurability()
{
    if (const std::shared_ptr<OvCommitBatcher> batcher = commitBatcher())
        batcher->hurry(true);
}

// --- change ids ----------------------------------------------------------

int64_t OvLocalVolume::nextChangeId(OvTxn* txn)
{
    WriteGuard guard(m_chidLock);
    if (!m_info)
        OV_THROW(OvVolumeException(L"volume is not open"));
    const int64_t next = m_currentChid + 1;
    const bool covered =
        next < m_storedMark || (txn != nullptr && txn == m_pendingMarkTxn && next < m_pendingMark);
    if (!covered) {
        // The raised mark travels with the first id above the stored one: a
        // transaction that commits the id commits the mark, and one that
        // aborts takes both with it.
        const int64_t mark = next - next % kChidBlock + kChidBlock;
        m_info->setChidSaved(mark);
        OvDsId infoId;
        OvDsIdManager::instance().getVolInfoDsId(infoId);
        if (writeToDb(infoId, m_info->getRecord(), txn) != VOL_STATUS_OK)
            OV_THROW(OvVolumeException(L"Could not save info object"));
        if (txn) {
            m_pendingMark = mark;
            m_pendingMarkTxn = txn;
        } else {
            m_storedMark = mark;
        }
    }
    m_currentChid = next;
    return next;
}

void OvLocalVolume::noteTxnEnded(OvTxn* txn, bool committed)
{
    WriteGuard guard(m_chidLock);
    if (txn == nullptr || txn != m_pendingMarkTxn)
        return;
    if (committed && m_pendingMark > m_storedMark)
        m_storedMark = m_pendingMark;
    m_pendingMark = 0;
    m_pendingMarkTxn = nullptr;
}

// --- reading and writing the database -------------------------------------

void OvLocalVolume::checkPath(const OvPath& path) const
{
    if (path.isEmpty() || !path.isAbsolute()) {
        OV_LOG(s_plog, 5, L"Bad path " << path);
        OV_THROW(OvVolumeException(L"invalid path"));
    }
}

OvVolumeStatus OvLocalVolume::getFromDb(const OvPath& path, std::unique_ptr<OvRecord>& out, OvTxn* txn)
{
    // A null record: the database replaces it with what it reads, and every
    // save of a new record finds nothing, so an empty tree would be built
    // only to be dropped; for the same reason the heap copy is made only
    // once a record was found.
    OvRecord record(nullptr);
    OvDatabaseStatus status;
    try {
        status = m_database->getRecord(path, record, txn);
    } catch (const OvDatabaseException& e) {
        // A store failure (a lock conflict among them) is a system error,
        // which the operation repeats.
        OV_LOG(s_plog, 5, L"getRecord at " << path << L" failed: " << e);
        return VOL_STATUS_SYSTEM_ERROR;
    }
    if (status == OV_DB_SUCCESS) {
        out = std::make_unique<OvRecord>(std::move(record));
        return VOL_STATUS_OK;
    }
    if (status == OV_DB_NOT_FOUND)
        return VOL_STATUS_NOT_FOUND;
    OV_LOG(s_plog, 5, L"getRecord at " << path << L" failed with DB status " << status);
    return VOL_STATUS_SYSTEM_ERROR;
}

OvVolumeStatus OvLocalVolume::writeToDb(const OvPath& path, OvRecord& record, OvTxn* txn, const OvRecord* previous)
{
    OV_LOG(s_plog, 9, L"Saving object to db at " << path);
    // With the previous version the database can keep its indexes.
    const wchar_t* what = previous ? L" updating record at path " : L" saving record at path ";
    OvDatabaseStatus status;
    try {
        status = previous ? m_database->saveRecord(path, *previous, record, txn)
                          : m_database->saveRecord(path, record, txn);
    } catch (const OvDatabaseException& e) {
        OV_LOG(s_plog, 5, L"Db Error" << what << path << L": " << e);
        return VOL_STATUS_SYSTEM_ERROR;
    }
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"Db Error " << status << what << path);
        return VOL_STATUS_SYSTEM_ERROR;
    }
    return VOL_STATUS_OK;
}

// --- reading ---------------------------------------------------------------

OvVolumeStatus OvLocalVolume::getRecord(const OvAuthToken& token, const OvDsId& path,
                                        std::unique_ptr<OvRecord>& out)
{
    return ovRepeatOnSystemError(
        L"getRecord", kFinalSystemError, [&] { return getRecordOnce(token, path, out); },
        [&] { OV_LOG(s_plog, 6, L"re-executing getRecord at " << path << L" due to system error"); });
}

OvVolumeStatus OvLocalVolume::getRecordOnce(const OvAuthToken& token, const OvDsId& path,
                                            std::unique_ptr<OvRecord>& out)
{
    // A snapshot: a get never waits for a group's flush, and sees only
    // what is committed.
    OvLocalVolumeLock dbLock(*this, OvLocalVolumeLock::kSnapshotRead);
    OV_LOG(s_plog, 7, L"getRecord path=" << path << L" via auth token " << token.toString());
    ReadGuard state(m_stateLock);
    checkPath(path);
    if (!isOpen() || !m_database)
        return notOpen(L"getRecord");

    std::unique_ptr<OvRecord> record;
    const OvVolumeStatus status = getFromDb(path, record, nullptr);
    if (status != VOL_STATUS_OK)
        return status;
    if (!checkPermission(token, *record, ACCESS_READ))
        return VOL_STATUS_PERMISSION_DENIED;
    if (OvDatastoreObject::getRecordDeleted(*record))
        return VOL_STATUS_NOT_FOUND;
    if (m_server) {
        OvRecord packed(*record);
        packed.pack();
        if (packed.getBuffer()->getSize() > ovMaxStoredRecordSize()) {
            OV_LOG(s_plog, 6, L"not returning record at " << path << L" - maximum size exceeded");
            return VOL_STATUS_NOT_FOUND;
        }
    }
    out = std::move(record);
    return VOL_STATUS_OK;
}

void OvLocalVolume::getRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener)
{
    std::unique_ptr<OvRecord> out;
    const OvVolumeStatus status = ovReportingExceptions(L"getRecord", [&] { return getRecord(token, path, out); });
    if (listener)
        listener->postGetResponse(std::move(out), status);
}

OvVolumeStatus OvLocalVolume::notOpen(const wchar_t* opName)
{
    OV_LOG(s_plog, 5, opName << L": volume is not open");
    return kFinalSystemError;
}

// --- operations of the volume that this class does not carry out ----------

OvVolumeStatus OvLocalVolume::notSupported(const wchar_t* opName)
{
    OV_LOG(s_plog, 5, opName << L" not supported");
    return VOL_STATUS_SYSTEM_ERROR;
}
