#include "OvFsUploadQueue.h"

#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <ace/Time_Value.h>

#include "OvAuditDump.h"
#include "OvDatabaseStatus.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileInspector.h"
#include "OvFolder.h"
#include "OvFsDb.h"
#include "OvFsEngineHooks.h"
#include "OvFsFileStat.h"
#include "OvFsScanner.h"
#include "OvFsInfo.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncStorageProvider.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvStorageException.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvTaskGroup.h"
#include "OvTimeUtil.h"
#include "OvURLHandle.h"
#include "OvVolume.h"

OvLogger* OvFsUploadData::s_plog = ovGetLogger(L"fs.sync.upload.data");
OvLogger* OvFsUploadQueue::s_plog = ovGetLogger(L"fs.sync.upload.queue");

namespace {

constexpr int64_t kUploadMinDelayMillis = 5000;
constexpr int64_t kUploadMaxDelayMillis = 30000;
constexpr unsigned kUploadPassSeconds = 2;
const char* const kUploadDumpTimePattern = "%m/%d/%y %H:%M:%S";

// Results of the internal steps.
constexpr int kUploadDone = 0;
constexpr int kUploadFailed = 1;
constexpr int kUploadRetry = 2;
// checkEntry only: the file is gone, its delete event or the reconciliation
// takes over.
constexpr int kUploadGone = 3;

OvString uploadLastComponent(const OvString& path)
{
    const size_t slash = path.find_last_of(L'/');
    return slash == OvString::npos ? path : path.substr(slash + 1);
}

// Whether the version's storage still reads what was linked: the same size
// and modification time. A failure to look reads as no.
bool uploadStillLinked(const OvFileInfo& version)
{
    if (!version.haveLocalCopy() || version.getStorageKey().empty())
        return false;
    try {
        std::unique_ptr<OvStorageTxn> txn;
        if (OvStorageManager::instance().createReadTxn(version.getStorageKey(), 0, txn) != 0 || !txn)
            return false;
        int64_t size = -1;
        int64_t time = 0;
        if (!txn->getHandle().getLastModifiedAndSize(size, time))
            return false;
        return size == version.getTotalSize() && time == version.getLastModified();
    } catch (const OvStorageException&) {
        return false;
    } catch (const OvIoException&) {
        return false;
    }
}

} // namespace

OvFsUploadData::OvFsUploadData() = default;

OvFsUploadData::OvFsUploadData(const OvFsInfo& info)
    : m_dsid(info.getDsId()), m_inserted(currentTimeMillis()), m_expiring(m_inserted), m_size(info.getFileSize())
{
}

void OvFsUploadData::updateTime()
{
    const int64_t now = currentTimeMillis();
    int64_t delta = 2 * (now - m_inserted) / static_cast<int64_t>(m_nUpdates == 0 ? 1 : m_nUpdates);
    if (delta <= kUploadMinDelayMillis)
        delta = kUploadMinDelayMillis;
    else if (delta >= kUploadMaxDelayMillis)
        delta = kUploadMaxDelayMillis;
    m_expiring = now + delta;
    ++m_nUpdates;
    m_flags &= ~kChanged;
    OV_LOG(s_plog, 8, L"Update time increased to " << m_expiring << L" with a delta of " << delta);
    OV_LOG(s_plog, 8, L"Record: " << toString());
}

OvString OvFsUploadData::toString() const
{
    std::wostringstream out;
    out << m_dsid.getPath() << L" flags 0x" << std::hex << m_flags << std::dec << L" inserted " << m_inserted
        << L" expiring " << m_expiring << L" size " << m_size << L" key " << m_fileInfoKey << L" n_updates "
        << m_nUpdates;
    return out.str();
}

void OvFsUploadData::dump(OvAuditDump& dump) const
{
    dump.beginElement(L"upload data");
    dump.addAttribute(L"dsid", static_cast<const OvPath&>(m_dsid));
    dump.addAttribute(L"inserted", formatTime(m_inserted / 1000, kUploadDumpTimePattern));
    dump.addAttribute(L"expiring", formatTime(m_expiring / 1000, kUploadDumpTimePattern));
    dump.addAttribute(L"size", m_size);
    dump.addAttribute(L"fileinfo key", m_fileInfoKey);
    if (m_nUpdates != 0)
        dump.addAttribute(L"n_updates", m_nUpdates);
    dump.endElement();
}

bool OvFsUploadQueue::ByDsId::operator()(const Entry& a, const Entry& b) const
{
    return a->m_dsid.getPath() < b->m_dsid.getPath();
}

bool OvFsUploadQueue::ByDue::operator()(const Entry& a, const Entry& b) const
{
    if (a->m_expiring != b->m_expiring)
        return a->m_expiring < b->m_expiring;
    return a->m_dsid.getPath() < b->m_dsid.getPath();
}

OvFsUploadQueue::OvFsUploadQueue(OvFsSyncDsUtil& util, OvFsDb& db) : m_util(util), m_db(db) {}

OvFsUploadQueue::~OvFsUploadQueue()
{
    if (m_group)
        m_group->stop();
}

void OvFsUploadQueue::setWorkspace(const OvDsId& workspace)
{
    m_workspace = workspace;
}

void OvFsUploadQueue::start(OvTaskManager* fsTasks)
{
    if (m_group)
        return;
    // Not serial: the fs manager's one thread keeps the passes apart.
    m_group = std::make_unique<OvTaskGroup>(fsTasks, true, false);
    m_group->start();
    schedule(kUploadPassSeconds);
}

void OvFsUploadQueue::schedule(unsigned seconds)
{
    if (!m_group)
        return;
    m_group->addTask(new OvInvoke1Task<void (*)(OvFsUploadQueue*), OvFsUploadQueue*>(
        m_group.get(), ACE_Time_Value(seconds, 0), 0, &OvFsUploadQueue::runPass, this));
}

void OvFsUploadQueue::runPass(OvFsUploadQueue* queue)
{
    queue->process();
}

void OvFsUploadQueue::add(OvFsInfo& info, const OvString& path)
{
    auto probe = std::make_shared<OvFsUploadData>(info);
    auto found = m_lookup.find(probe);
    if (found == m_lookup.end()) {
        addNew(info, path, probe);
        return;
    }
    // A copy is requeued: the found entry's due time may only change while
    // it is in neither set.
    auto copy = std::make_shared<OvFsUploadData>(**found);
    erase(found);
    requeue(copy);
}

void OvFsUploadQueue::addNew(OvFsInfo& info, const OvString& path, const Entry& entry)
{
    std::vector<NewVersion> one(1);
    if (!prepareNew(info, path, entry, one.front()))
        return;
    linkNewVersions(one);
    settleNew(one.front());
}

void OvFsUploadQueue::addNewFiles(const std::vector<std::pair<OvFsInfo*, OvString>>& files)
{
    std::vector<NewVersion> batch;
    batch.reserve(files.size());
    for (const auto& file : files) {
        auto probe = std::make_shared<OvFsUploadData>(*file.first);
        if (m_lookup.find(probe) != m_lookup.end()) {
            add(*file.first, file.second);
            continue;
        }
        NewVersion made;
        if (prepareNew(*file.first, file.second, probe, made))
            batch.push_back(std::move(made));
    }
    if (batch.empty())
        return;
    OV_LOG(s_plog, 7, L"Linking " << batch.size() << L" new entries together");
    linkNewVersions(batch);
    for (NewVersion& made : batch)
        settleNew(made);
}

bool OvFsUploadQueue::prepareNew(OvFsInfo& info, const OvString& path, const Entry& entry, NewVersion& out)
{
    OV_LOG(s_plog, 7, L"Adding new entry: " << entry->m_dsid);
    entry->updateTime();
    OvFsInfo record(info);
    FirstSave firstSave;
    std::unique_ptr<OvFileGroup> group = getFileGroup(record, path, &firstSave);
    if (!group) {
        if (!forgetVanishedGroup(record))
            OV_LOG(s_plog, 5, L"Could not fetch or create file group for " << entry->m_dsid);
        return false;
    }
    if (firstSave.stored && finishFirstSave(info, *group, firstSave, entry))
        return false;
    // The new version follows the one the record names; a record waiting
    // for its first save may name one that never reached the group.
    const bool firstSaveRecord = (record.getReconcileFlags() & OvFsInfo::kFirstSave) != 0;
    const OvString previous =
        !firstSaveRecord || group->getFileInfo(static_cast<const OvString&>(info.getFileKey())) ? info.getFileKey()
                                                                                                : OvString();
    OvString key;
    if (makeNewVersion(previous, *group, key) != kUploadDone) {
        OV_LOG(s_plog, 5, L"Could not create new file group for " << entry->m_dsid);
        return false;
    }
    entry->m_fileInfoKey = key;
    if (!insert(entry))
        return false;
    out.info = &info;
    out.entry = entry;
    out.owned = std::move(group);
    out.group = out.owned.get();
    out.key = key;
    return true;
}

void OvFsUploadQueue::settleNew(const NewVersion& made)
{
    if ((made.result & kUploadRetry) == 0)
        return;
    m_lookup.erase(made.entry);
    m_priority.erase(made.entry);
    made.entry->updateTime();
    made.entry->m_flags |= OvFsUploadData::kVersionPending;
    insert(made.entry);
}

void OvFsUploadQueue::requeue(const Entry& entry)
{
    OV_LOG(s_plog, 7, L"Updating: " << entry->toString());
    if ((entry->m_flags & OvFsUploadData::kVersionPending) == 0)
        replacePendingVersion(*entry);
    entry->updateTime();
    insert(entry);
}

bool OvFsUploadQueue::insert(const Entry& entry)
{
    if (!m_lookup.insert(entry).second) {
        OV_LOG(s_plog, 5, L"Upload request insertion into lookup set failed for " << entry->m_dsid);
        return false;
    }
    if (!m_priority.insert(entry).second) {
        OV_LOG(s_plog, 5, L"Upload request insertion into priority set failed for " << entry->m_dsid);
        m_lookup.erase(entry);
        return false;
    }
    return true;
}

void OvFsUploadQueue::erase(LookupSet::iterator position)
{
    const Entry entry = *position;
    auto inPriority = m_priority.find(entry);
    if (inPriority == m_priority.end() || *inPriority != entry) {
        OV_LOG(s_plog, 5, L"Value of lookup iterator not found in priority set for " << entry->m_dsid);
        return;
    }
    m_priority.erase(inPriority);
    m_lookup.erase(position);
}

void OvFsUploadQueue::remove(const OvDsId& id)
{
    auto probe = std::make_shared<OvFsUploadData>();
    probe->m_dsid = id;
    auto found = m_lookup.find(probe);
    if (found == m_lookup.end()) {
        OV_LOG(s_plog, 8, L"Removing " << id << L" from OvFsUploadQueue failed: this is probably not an error.");
        return;
    }
    erase(found);
}

void OvFsUploadQueue::replacePendingVersion(OvFsUploadData& entry)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_util.getSession().getObject(object, entry.m_dsid);
    if (status != 0 || !object) {
        OV_LOG(s_plog, 6, L"failed retrieving " << entry.m_dsid << L" from volume with status " << status);
        entry.m_flags |= OvFsUploadData::kFailed;
        return;
    }
    auto* group = dynamic_cast<OvFileGroup*>(object.get());
    if (!group) {
        OV_LOG(s_plog, 5, entry.m_dsid << L" is not a file group but a " << object->getObjectType());
        entry.m_flags |= OvFsUploadData::kFailed;
        return;
    }
    // The file changed after its version was linked: that version must not
    // be uploaded from the changed bytes.
    if (OvFileInfo* old = group->getFileInfo(entry.m_fileInfoKey))
        old->setHaveLocalCopy(false);
    else
        OV_LOG(s_plog, 6, entry.m_dsid << L":" << entry.m_fileInfoKey << L" was purged, can't cancel upload");
    OvString key;
    if (makeNewVersion(entry.m_fileInfoKey, *group, key) != kUploadDone) {
        OV_LOG(s_plog, 5, L"Adding file info error for " << entry.m_dsid);
        entry.m_flags |= OvFsUploadData::kFailed;
        return;
    }
    OvFileInfo* version = group->getFileInfo(key);
    if (!version) {
        OV_LOG(s_plog, 5, entry.m_dsid << L":" << key << L" was purged, can't cancel upload");
        entry.m_flags |= OvFsUploadData::kFailed;
        return;
    }
    version->setHaveLocalCopy(false);
    // The group gets the version before the record names it: a process that
    // ends between the two writes leaves a record naming a version its group
    // has, never one the group lacks.
    entry.m_fileInfoKey = key;
    entry.m_flags |= OvFsUploadData::kVersionPending;
    if (!m_util.getSaver().saveObject(*group)) {
        // The record keeps the version it named; the pass finds the stored
        // group without this one and makes a fresh version in its place.
        OV_LOG(s_plog, 5, entry.m_dsid << L":" << key << L" new version save failed; the record keeps "
                                       << L"its version");
        return;
    }
    std::unique_ptr<OvFsInfo> record;
    const OvDatabaseStatus found = m_db.getByDsId(entry.m_dsid, record);
    if (found != OV_DB_SUCCESS || !record) {
        OV_LOG(s_plog, 5, entry.m_dsid << L" not found in fsdb with status " << found);
        entry.m_flags |= OvFsUploadData::kFailed;
        return;
    }
    record->setFileKey(key);
    const OvDatabaseStatus saved = m_db.saveFileRecord(*record);
    if (saved != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, entry.m_dsid << L" reconciliation flag save to fsdb failed with " << saved);
        entry.m_flags |= OvFsUploadData::kFailed;
    }
}

std::unique_ptr<OvFileGroup> OvFsUploadQueue::getFileGroup(const OvFsInfo& info, const OvString& path,
                                                          FirstSave* firstSave)
{
    if ((info.getReconcileFlags() & OvFsInfo::kFirstSave) != 0) {
        const OvString& fsPath = info.getFsPath();
        const size_t slash = fsPath.find_last_of(L'/');
        std::unique_ptr<OvFsInfo> parent;
        if (slash == OvString::npos || m_db.get(fsPath.substr(0, slash), parent) != OV_DB_SUCCESS || !parent) {
            OV_LOG(s_plog, 5, L"parent of " << info.getDsId() << L" at \"" << fsPath << L"\" not found in fsdb");
            return nullptr;
        }
        const OvString name = uploadLastComponent(path);
        // The flag goes only after the group's save: a process that ended
        // between the two left the group stored. A new group of that id
        // would be merged into it with a second version of the same bytes.
        if (std::unique_ptr<OvFileGroup> stored = loadGroup(info.getDsId(), 8)) {
            OV_LOG(s_plog, 6, info.getDsId() << L" at \"" << fsPath << L"\" was saved before its record noted it");
            bool moved = OvFsSyncDsUtil::setDisplayNameIfChanged(name, *stored);
            OvPath folder;
            if (!OvFsSyncDsUtil::getFolderMembershipPath(*stored, folder)) {
                OvFolder::setParentFolder(*stored, parent->getDsId());
                moved = true;
            } else if (OvDsId(folder) != parent->getDsId()) {
                OvFolder::moveToFolder(*stored, parent->getDsId(), folder);
                moved = true;
            }
            if (firstSave) {
                firstSave->stored = true;
                firstSave->moved = moved;
            }
            return stored;
        }
        std::unique_ptr<OvFileGroup> group = m_util.createFileObject(name, parent->getDsId(), info.getDsId());
        if (group)
            group->setHidden((info.getNativeAttributes() & 0x2) != 0);
        return group;
    }
    return loadGroup(info.getDsId(), 6);
}

bool OvFsUploadQueue::forgetVanishedGroup(const OvFsInfo& info)
{
    // A record waiting for its first save names a group not made yet.
    if ((info.getReconcileFlags() & OvFsInfo::kFirstSave) != 0)
        return false;
    std::unique_ptr<OvDatastoreObject> object;
    if (m_util.getSession().getObject(object, info.getDsId()) != static_cast<int32_t>(OvVolume::VOL_STATUS_NOT_FOUND))
        return false;
    // The account's file went for good (removed on another computer, its
    // deleted files emptied) while this file held an edit of it. Linked to
    // nothing, the edit would never leave this computer: the record goes
    // and the folder's scan records the file afresh, as a new file.
    OV_LOG(s_plog, 6, info.getDsId() << L" at \"" << info.getFsPath()
                                     << L"\" is gone from the account: the file is recorded again as a new one");
    const OvDatabaseStatus removed = m_db.removeFileRecord(info.getFsPath());
    if (removed != OV_DB_SUCCESS)
        OV_LOG(s_plog, 5, info.getDsId() << L" record removal from fsdb failed with status " << removed);
    OvFsScanner::rescanFolderOf(info.getFsPath());
    return true;
}

std::unique_ptr<OvFileGroup> OvFsUploadQueue::loadGroup(const OvDsId& id, int logLevel)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_util.getSession().getObject(object, id);
    if (status != 0 || !object) {
        OV_LOG(s_plog, logLevel, L"OvFsUpload for " << id << L" received OvVolume::Status error: " << status);
        return nullptr;
    }
    if (!dynamic_cast<OvFileGroup*>(object.get()))
        return nullptr;
    return std::unique_ptr<OvFileGroup>(static_cast<OvFileGroup*>(object.release()));
}

bool OvFsUploadQueue::finishFirstSave(OvFsInfo& info, OvFileGroup& group, const FirstSave& found, const Entry& entry)
{
    const OvString& key = info.getFileKey();
    const OvFileInfo* version = key.empty() ? nullptr : group.getFileInfo(key);
    if (!version || !uploadStillLinked(*version)) {
        OV_LOG(s_plog, 6, info.getDsId() << L":" << key << L" no longer reads the file: a new version follows it");
        return false;
    }
    // Another version would copy the same bytes: should the group's new
    // place not be saved, the record keeps its flag for the next start.
    if (found.moved && !m_util.getSaver().saveObject(group)) {
        OV_LOG(s_plog, 5, L"saving " << info.getDsId() << L" at its new place failed");
        return true;
    }
    info.setReconcileFlags(info.getReconcileFlags() & ~OvFsInfo::kFirstSave);
    if (m_db.saveFileRecord(info) != OV_DB_SUCCESS)
        OV_LOG(s_plog, 5, info.getDsId() << L" first save flag clear in fsdb failed");
    OV_LOG(s_plog, 6, info.getDsId() << L":" << key << L" first save finished");
    entry->m_fileInfoKey = key;
    insert(entry);
    return true;
}

int OvFsUploadQueue::makeNewVersion(const OvString& previousKey, OvFileGroup& group, OvString& key)
{
    // Those versions pointed at the local file, which now holds other bytes.
    OvFsSyncDsUtil::clearLocalCopies(OvString(), group);
    const OvFileInfo version(static_cast<const OvPath&>(m_workspace));
    return group.updateFile(version, previousKey, key) ? kUploadDone : kUploadFailed;
}

int OvFsUploadQueue::linkVersion(OvFileGroup& group, const OvString& path, const OvString& key)
{
    OvStorageProvider* provider = OvStorageManager::instance().getProvider(OvFsSyncStorageProvider::kName);
    if (!provider) {
        OV_LOG(s_plog, 5, L"OvFsSyncStorageProvider not configured.");
        return kUploadFailed;
    }
    OvString storageKey;
    OvString storageClass;
    try {
        if (provider->createStorageKey(group, key, &m_util.getSession(), storageKey, storageClass, nullptr) != 0)
            return kUploadFailed;
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, L"exception creating storage key for " << group.getPath() << L" at \"" << path
                                                                  << L"\": " << e.getMessage());
        return kUploadFailed;
    }
    OvFileInfo* version = group.getFileInfo(key);
    if (!version) {
        OV_LOG(s_plog, 5, group.getPath() << L":" << key << L" was purged, can't link to file");
        return kUploadFailed;
    }
    version->setPriorityFromSize(true);
    const OvMediaType mediaType = OvExtensionFileInspector().inspect(OvPath(uploadLastComponent(path)));
    try {
        version->linkToFile(storageKey, storageClass, mediaType);
    } catch (const OvIoException& e) {
        OV_LOG(s_plog, 6, L"failed link " << group.getPath() << L" to \"" << path << L"\" with io exception "
                                          << e.getMessage());
        return kUploadRetry;
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 6, L"failed link " << group.getPath() << L" to \"" << path << L"\" with storage exception "
                                          << e.getMessage());
        return kUploadRetry;
    }
    return kUploadDone;
}

int OvFsUploadQueue::processUpload(OvFsInfo& info, OvFileGroup& group, const OvString& key)
{
    std::vector<NewVersion> one(1);
    one.front().info = &info;
    one.front().group = &group;
    one.front().key = key;
    linkNewVersions(one);
    return one.front().result;
}

std::vector<bool> OvFsUploadQueue::saveRecords(const std::vector<OvFsInfo*>& records)
{
    if (records.size() > 1 && m_db.saveFileRecords(records) == OV_DB_SUCCESS)
        return std::vector<bool>(records.size(), true);
    if (records.size() > 1)
        OV_LOG(s_plog, 6, L"saving " << records.size() << L" records together failed: each alone");
    std::vector<bool> saved;
    saved.reserve(records.size());
    for (OvFsInfo* record : records)
        saved.push_back(m_db.saveFileRecord(*record) == OV_DB_SUCCESS);
    return saved;
}

void OvFsUploadQueue::linkNewVersions(std::vector<NewVersion>& batch)
{
    // Each step is made for the whole batch before the next: the records
    // name the new versions (one commit), the versions are linked, the
    // groups saved (one volume commit), the first-save flags cleared (one
    // commit). A process ended between two steps leaves every file of the
    // batch where a single file would be left.
    std::vector<NewVersion*> named;
    std::vector<OvFsInfo*> records;
    for (NewVersion& made : batch) {
        OV_LOG(s_plog, 8, L"Process Upload for " << made.info->getDsId());
        if (!made.info->getDsId().isValid()) {
            OV_LOG(s_plog, 5, L"Upload data dsid is invalid for " << made.info->getFsPath());
            made.result = kUploadFailed;
            continue;
        }
        made.group->setAttributes(made.info->getNativeAttributes());
        // The "FsSync" provider serves a version only while the file's
        // record names it, so the record names the new version before it is
        // linked. Should the link fail, the record goes back to the version
        // it named: it must not name a version the datastore never received.
        made.previousKey = made.info->getFileKey();
        made.info->setFileKey(made.key);
        named.push_back(&made);
        records.push_back(made.info);
    }
    std::vector<bool> saved = saveRecords(records);
    std::vector<NewVersion*> linked;
    for (size_t i = 0; i < named.size(); ++i) {
        NewVersion& made = *named[i];
        if (!saved[i]) {
            OV_LOG(s_plog, 5, made.info->getDsId() << L" file key save to fsdb failed");
            made.info->setFileKey(made.previousKey);
            made.result = kUploadFailed;
            continue;
        }
        made.result = linkVersion(*made.group, made.info->getFsPath(), made.key);
        if (made.result == kUploadDone)
            linked.push_back(&made);
    }
    saveGroups(linked);
    std::vector<NewVersion*> done;
    records.clear();
    for (size_t i = 0; i < named.size(); ++i) {
        NewVersion& made = *named[i];
        if (!saved[i])
            continue;
        if (made.result != kUploadDone) {
            made.info->setFileKey(made.previousKey);
            m_db.saveFileRecord(*made.info);
            continue;
        }
        made.info->setReconcileFlags(made.info->getReconcileFlags() & ~OvFsInfo::kFirstSave);
        done.push_back(&made);
        records.push_back(made.info);
    }
    saved = saveRecords(records);
    for (size_t i = 0; i < done.size(); ++i)
        done[i]->result = saved[i] ? kUploadDone : kUploadFailed;
}

void OvFsUploadQueue::saveGroups(const std::vector<NewVersion*>& linked)
{
    std::vector<OvDatastoreObject*> groups;
    groups.reserve(linked.size());
    for (NewVersion* made : linked)
        groups.push_back(made->group);
    std::vector<bool> saved;
    if (groups.size() > 1 && m_util.getSaver().saveObjects(groups, saved)) {
        for (size_t i = 0; i < linked.size(); ++i) {
            if (!saved[i])
                linked[i]->result = kUploadFailed;
        }
        return;
    }
    for (NewVersion* made : linked) {
        if (!m_util.getSaver().saveObject(*made->group))
            made->result = kUploadFailed;
    }
}

int OvFsUploadQueue::checkEntry(OvFsUploadData& entry, OvFsInfo& info, OvString& canonical)
{
    std::unique_ptr<OvFsInfo> record;
    const OvDatabaseStatus found = m_db.getByDsId(entry.m_dsid, record);
    if (found == OV_DB_NOT_FOUND) {
        // The file's record went (deleted, unsynced, its root stopped): no
        // later pass can find it either, so the entry ends here instead of
        // being retried and logged for ever. A file still on disk is
        // recorded afresh by the next scan of its folder.
        OV_LOG(s_plog, 6, L"OvFsUpload for " << entry.toString() << L" dropped: its record is gone");
        return kUploadGone;
    }
    if (found != OV_DB_SUCCESS || !record) {
        OV_LOG(s_plog, 5, entry.m_dsid << L" not found in fsdb with status " << found);
        entry.m_flags |= OvFsUploadData::kFailed;
        return kUploadFailed;
    }
    OvFsInfo fresh;
    // The file the record was made for, not a case twin that appeared
    // since: the pass would otherwise take the twin's name and id into the
    // record and link its bytes.
    const int status = OvFsFileStat::statEntry(record->getFsPath(), canonical, fresh, record->getFsId());
    if (status == OvFsFileStat::kNotFound) {
        // Requeued, it would fail every pass for ever; the file's delete event
        // or the reconciliation settles its record.
        OV_LOG(s_plog, 6, L"OvFsUpload for " << entry.toString() << L" dropped: \"" << record->getFsPath()
                                             << L"\" is gone");
        return kUploadGone;
    }
    if (status == OvFsFileStat::kExcluded) {
        // A link, FIFO or device took the file's place: nothing there is
        // ever read for the record, and the scan of its folder settles it.
        OV_LOG(s_plog, 6, L"OvFsUpload for " << entry.toString() << L" dropped: \"" << record->getFsPath()
                                             << L"\" is no longer a file that is synced");
        OvFsScanner::rescanFolderOf(record->getFsPath());
        return kUploadGone;
    }
    if (status != OvFsFileStat::kOk) {
        OV_LOG(s_plog, 5, L"OvFsUpload for " << entry.toString() << L" received FS error at \""
                                             << record->getFsPath() << L"\": " << OvFsFileStat::statusName(status));
        entry.m_flags |= OvFsUploadData::kFailed;
        return kUploadFailed;
    }
    if ((entry.m_flags & OvFsUploadData::kFailed) != 0)
        return kUploadFailed;
    if (fresh.getFileSize() != entry.m_size) {
        entry.m_size = fresh.getFileSize();
        entry.m_flags |= OvFsUploadData::kChanged;
        return kUploadRetry;
    }
    if (canonical.empty())
        canonical = record->getFsPath();
    record->copyFields(fresh, OvFsInfo::kFsPathField | OvFsInfo::kFsIdField | OvFsInfo::kCreationTimeField |
                                  OvFsInfo::kLastWriteTimeField | OvFsInfo::kFileAttrField |
                                  OvFsInfo::kFileSizeField);
    info = *record;
    return kUploadDone;
}

unsigned OvFsUploadQueue::process()
{
    const int64_t now = currentTimeMillis();
    std::vector<Entry> due;
    bool deferring = false;
    for (const Entry& entry : m_priority) {
        if (entry->m_expiring >= now)
            break;
        if (due.size() == kMaxPerPass) {
            OV_LOG(s_plog, 8, L"Deferring upload processing due to large batch of uploads");
            deferring = true;
            break;
        }
        due.push_back(entry);
    }
    for (const Entry& entry : due) {
        m_lookup.erase(entry);
        m_priority.erase(entry);
    }
    for (const Entry& entry : due) {
        // Linked when it was added: it only absorbed further changes.
        if ((entry->m_flags & OvFsUploadData::kVersionPending) == 0)
            continue;
        OvFsInfo info;
        OvString canonical;
        const int checked = checkEntry(*entry, info, canonical);
        if (checked == kUploadGone)
            continue;
        if (checked == kUploadFailed) {
            OV_LOG(s_plog, 5, L"Error reconstructing fs info from upload metadata. Reprocessing..." << entry->m_dsid);
            requeue(entry);
            continue;
        }
        if (checked == kUploadRetry) {
            requeue(entry);
            continue;
        }
        std::unique_ptr<OvFileGroup> group = getFileGroup(info, canonical);
        if (!group) {
            if (!forgetVanishedGroup(info))
                OV_LOG(s_plog, 5, L"Could not fetch or create file group for " << entry->m_dsid);
            continue;
        }
        // A version whose link failed when it was added was never saved: the
        // group read back (or made anew) lacks it, and linking its key would
        // drop the file for good. A fresh version stands in for it.
        if (!group->getFileInfo(static_cast<const OvString&>(entry->m_fileInfoKey))) {
            const OvString previous =
                group->getFileInfo(static_cast<const OvString&>(info.getFileKey())) ? info.getFileKey() : OvString();
            OvString key;
            if (makeNewVersion(previous, *group, key) != kUploadDone) {
                OV_LOG(s_plog, 5, L"Could not create new file group for " << entry->m_dsid);
                continue;
            }
            entry->m_fileInfoKey = key;
        }
        if ((processUpload(info, *group, entry->m_fileInfoKey) & kUploadRetry) != 0) {
            requeue(entry);
            continue;
        }
        OV_LOG(s_plog, 7, L"Upload data has invalid status at processing time: " << entry->m_dsid);
    }
    const unsigned next = deferring ? 0 : kUploadPassSeconds;
    schedule(next);
    return next;
}

void OvFsUploadQueue::auditDump(OvAuditDump& dump) const
{
    dump.beginElement(L"upload_queue");
    dump.beginElement(L"lookup_set");
    dump.addAttribute(L"size", static_cast<uint64_t>(m_lookup.size()));
    for (const Entry& entry : m_lookup)
        entry->dump(dump);
    dump.endElement();
    dump.beginElement(L"priority_set");
    dump.addAttribute(L"size", static_cast<uint64_t>(m_priority.size()));
    for (const Entry& entry : m_priority)
        entry->dump(dump);
    dump.endElement();
    dump.endElement();
}

std::vector<OvFsUploadData> OvFsUploadQueue::getEntries() const
{
    std::vector<OvFsUploadData> out;
    out.reserve(m_priority.size());
    for (const Entry& entry : m_priority)
        out.push_back(*entry);
    return out;
}

bool OvFsUploadQueue::getEntry(const OvDsId& id, OvFsUploadData& out) const
{
    auto probe = std::make_shared<OvFsUploadData>();
    probe->m_dsid = id;
    auto found = m_lookup.find(probe);
    if (found == m_lookup.end())
        return false;
    out = **found;
    return true;
}
