// ovtestclient: the client roles of the core as a process, for end-to-end
// tests that need two computers on one account. It starts the services in
// the lifecycle order from a configuration file and a data directory (a
// fresh directory gets its volume id over the bootstrap channel and the
// login from the configuration), prints "ready" and then answers commands on
// standard input, one per line, each with zero or more data lines and a last
// line that begins with "ok" or "error". Names are relative to the user's
// working path (a name beginning with '/' is a whole identifier), values are
// single words:
//
//     path                     ok <the user's working path>
//     save NAME VALUE          the record NAME with field "v" = VALUE
//     savemany PREFIX COUNT VALUE [BATCH]   PREFIX0 .. PREFIX<COUNT-1>, one
//                              save each, or BATCH records a transaction
//     savelocal NAME VALUE     as save, with flags "f" 12 (kept off the service)
//     savepeer NAME TYPE       the record NAME (display name NAME) of TYPE
//                              with every field the type keeps to a computer
//                              set, none flagged local: as a peer that keeps
//                              nothing to itself saves it
//     status                   ok restarts=N connected=0|1 sets=N
//     waitrestarts N SECONDS   until the sync manager has restarted N times
//     remove NAME
//     list                     "NAME VALUE" per live record with a "v" field
//     wait NAME SECONDS        until NAME exists (ok) or the time passes
//     waitgone NAME SECONDS    until NAME is gone
//     waitvalue NAME VALUE SECONDS
//     waitcount N SECONDS      until at least N records with "v" are listed
//     savefile NAME SIZE [DISPLAY]  a new file group NAME (display name
//                              DISPLAY, else NAME) with one version of SIZE
//                              bytes; ok <its file key>
//     addversion NAME SIZE     a version of SIZE bytes that follows the
//                              group's last key; ok <its file key>
//     addfile NAME PATH        a version whose local copy is the file at PATH
//                              (its size, held here, to be uploaded): in a new
//                              group NAME, else after the group's last key;
//                              ok <its file key>
//     putfile NAME FOLDER PATH as addfile, the new group named after PATH's
//                              file name and a member of the folder FOLDER,
//                              as a file put in a sync folder from another
//                              computer; ok <its file key>
//     waitupload NAME KEY SECONDS  until that version is "present_on_server"
//     pushfile NAME PATH SECONDS   addfile, then waitupload; ok <its file key>
//     waithashed NAME KEY SECONDS  until the sync manager holds the content
//                              hash of that version for its upload
//     waitoverquota NAME true|false SECONDS  until the group's "over_quota"
//                              is that value
//     addfiles PREFIX COUNT SIZE   files PREFIX0 .. of SIZE bytes each in the
//                              data directory, each added as by addfile
//     linkfiles FOLDER         a new file group, reserved through a session,
//                              per file in FOLDER, its one version linked to
//                              that file and saved; ok <count>
//     waituploads N SECONDS    until the sync manager has completed N
//                              uploads since it started
//     waitqueueduploads N SECONDS  until the sync manager holds N versions
//                              or more waiting for their upload or in it
//     filelocal NAME VALUE     this computer's own fields of the group and of
//                              its versions ("mon_tmp", "storage_key" VALUE,
//                              "download_requested", which keeps them from
//                              pruning here)
//     fileinfo NAME            "group FIELD VALUE FLAGS" per top-level field
//                              and "version KEY FIELD VALUE FLAGS" per field
//                              of every version in "global_map"
//     waitfield NAME FIELD VALUE SECONDS  until the record's top-level field
//                              FIELD reads VALUE as fileinfo prints it ("*":
//                              until it is there at all)
//     waitversions NAME N SECONDS  until the group has N versions or more
//     download NAME KEY        marks the group's version KEY for download
//                              ("download_requested")
//     waitdownload NAME KEY SECONDS  until that version has "have_local_copy"
//     localcopy NAME KEY       ok local_size=N have_local_copy=true|false
//                              sha1=<hex SHA-1 of the bytes in its storage
//                              file, "none" when there is no file>
//     groups                   "NAME DISPLAY-NAME" per live file group
//     keptgroups               the same for those not in the recycle bin
//     versions                 "NAME KEY" per version of a live file group
//     waitgroups N SECONDS     until at least N file groups are listed
//     workspace NAME           saves the record that names this computer
//                              ("workspace_<name in lower case>", display
//                              name NAME), the origin of the
//                              versions it adds from then on
//     cacheput NAME CACHE      books the group's last version into the file
//                              cache CACHE, unreferenced
//     cachelist CACHE          "limit LIMIT", then "PATH SIZE REFCOUNT" per
//                              entry of the file cache CACHE
//     callbacks                "post NAME..." and "pre NAME..." of the file
//                              group callbacks of the local volume
//     ref NAME KEY PRIORITY CACHE [resumable]  asks the file cache manager
//                              for a reference to the version at the
//                              priority class; ok, or "error refused
//                              code=N" (N -1 when none was given)
//     waitref NAME KEY SECONDS until the reference arrives: "ok
//                              local_size=N sha1=<hex>" of its file, "error
//                              failed" when the download failed
//     releaseref NAME KEY      releases the reference and forgets the request
//     resumable NAME KEY       marks the version "res_dl_requested", as a run
//                              that ended during its resumable download
//                              leaves it
//     stageversion NAME PATH   a version after the group's last key that
//                              describes the file at PATH (its size and, as
//                              "file_hash_ex", its hash) with no local copy
//                              here, so nothing uploads it; ok <its file key>
//     claimpresent NAME KEY    sets "present_on_server" on that version, as
//                              any client can, without uploading it
//     diffrequest NAME GROUP KEY [STATE]  a differential sync request NAME
//                              for the version KEY of GROUP, in state 1 (or
//                              STATE)
//     setstate NAME STATE      the request's state, saved
//     waitstate NAME STATE SECONDS  until the request is in that state
//     linkdelta NAME PATH      the file at PATH as the request's "delta" (to
//                              be uploaded), and state 3
//     filepath NAME KEY        ok <the local file of the version's content>
//     candiffsync NAME         lets the group's new versions go up as deltas
//     diffrequests             "NAME STATE" per differential sync request
//     waitnodiffrequests SECONDS  until no differential sync request is left
//     diffstatus               ok <the differential upload status values
//                              published so far, in order, repeats folded>
//     sentbytes                ok <bytes this computer's connections sent>
//     logrequest NAME WORKSPACE [audit]  a pending log request NAME for
//                              the workspace (its log and, with audit, its
//                              audit dump asked for); ok <its key>
//     waitlogsent NAME SECONDS until the log request NAME is no longer
//                              pending
//     (engine)                 this computer's workspace and root folders,
//                              and the engine: see OvTestClientEngine.h
//     (sharing)                albums, share-list elements and share
//                              requests: see OvTestClientSharing.h
//     quota                    "KEY BYTES ch=CHID" per resource of the user's
//                              metrics record as this computer holds it,
//                              then ok usage=N limit=M ("ok none" before it
//                              has arrived)
//     waitquota USAGE SECONDS  until that record's usage is USAGE
//     logstat                  ok syncs=N writes=W fills=F disk=FILE/OFFSET
//                              current=FILE/OFFSET: the log statistics of
//                              the local volume's Berkeley DB environment
//     quit                     stops the services and ends with 0
//
// Standard error carries the log. --restart-delay-ms shortens the sync
// manager's first restart delay and --download-page-size sets the records per
// page of a download (neither has a configuration setting). --desktop-volume
// sets the local volume up as the desktop program's start does (Berkeley DB
// in DATA-DIR/lvol.db, its commits not synced to disk one by one) instead of
// from the configuration, which then mounts no local volume at "/".
// --power-loss-log (with --desktop-volume) keeps that volume's commits in the
// process's log buffer until something flushes it, and writes no checkpoint,
// so that killing the process loses what a power loss would. --home DIR gives
// the client a home of its own, as a user's: HOME is DIR, XDG_CONFIG_HOME
// DIR/.config, XDG_DATA_HOME DIR/.local/share, and the data directory
// DIR/.local/share/ovtest (no DATA-DIR is given then), so that the folders a
// test syncs lie in that home beside, not inside, the application's data.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <ace/Init_ACE.h>
#include <db_cxx.h>

#include "OvBdbDatabase.h"
#include "OvBdbEnv.h"
#include "OvClientFileStart.h"
#include "OvConfigManager.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDiffSyncRequest.h"
#include "OvDiffTransferStatusEvent.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileCache.h"
#include "OvFileCacheManager.h"
#include "OvFileCacheName.h"
#include "OvFileGroup.h"
#include "OvFileGroupSaveCallbacks.h"
#include "OvFileHash.h"
#include "OvFileInfo.h"
#include "OvFileInspector.h"
#include "OvFileRefListener.h"
#include "OvFolder.h"
#include "OvFsManager.h"
#include "OvFileReference.h"
#include "OvLifecycleManager.h"
#include "OvLifecycleRegistration.h"
#include "OvLocalVolume.h"
#include "OvLoginManager.h"
#include "OvLogRequest.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvProtoChannel.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventTypes.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvResourceMetrics.h"
#include "OvResultAggregator.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvSyncManager.h"
#include "OvTestClientEngine.h"
#include "OvTestClientRecords.h"
#include "OvTestClientSharing.h"
#include "OvTestLocalFieldRecords.h"
#include "OvTestSha1.h"
#include "OvTestWireRecord.h"
#include "OvThreadTaskManager.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

namespace fs = std::filesystem;

using ovtestclient::loadObject;
using ovtestclient::localVolume;
using ovtestclient::pathOf;
using ovtestclient::saveObject;
using ovtestclient::superToken;
using ovtestclient::waitUntil;
using ovtestclient::workingPath;

namespace {

// The flags of records that stay on this computer (the sync manager's
// metadata test passes them over).
constexpr uint32_t kLocalOnlyFlags = 12;

// What the file cache manager answers one "ref" request with.
class ClientRefListener : public OvFileRefListener {
public:
    explicit ClientRefListener(OvTaskManagerProvider* session) : OvFileRefListener(session) {}
    ~ClientRefListener() override { cancel(); }
    void handleFileRef(std::unique_ptr<OvFileReference> reference) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_reference = std::move(reference);
        m_answered = true;
        m_changed.notify_all();
    }
    void handleError(std::unique_ptr<OvFileGroup>, const OvString&) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answered = true;
        m_changed.notify_all();
    }
    // False on time-out; reference null when the request failed.
    bool wait(double seconds, OvFileReference*& reference)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)),
                                [&] { return m_answered; }))
            return false;
        reference = m_reference.get();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_answered = false;
    std::unique_ptr<OvFileReference> m_reference;
};

// What this computer's connections sent, and the differential upload status
// values published, as the platform events tell them.
class ClientTrafficListener : public OvPlatformEventListener {
public:
    ClientTrafficListener() : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr)) { attach(); }
    ~ClientTrafficListener() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* event) override
    {
        return dynamic_cast<OvNetworkEvent*>(event) || dynamic_cast<OvDiffTransferStatusEvent*>(event);
    }
    void handleEvent(OvPlatformEvent* event) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (const auto* network = dynamic_cast<const OvNetworkEvent*>(event)) {
            if (!network->isIncoming())
                m_sent += network->getBytes();
        } else if (const auto* diff = dynamic_cast<const OvDiffTransferStatusEvent*>(event)) {
            if (diff->getStatus() && (m_states.empty() || m_states.back() != diff->getStatus()->getState()))
                m_states.push_back(diff->getStatus()->getState());
        }
    }
    uint64_t sent()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sent;
    }
    std::string states()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string text;
        for (uint32_t state : m_states)
            text += " " + std::to_string(state);
        return text;
    }

private:
    std::mutex m_mutex;
    uint64_t m_sent = 0;
    std::vector<uint32_t> m_states;
};

class Client {
public:
    int run(const std::string& configFile, const std::string& dataDir, int restartDelayMs, int downloadPageSize,
            bool desktopVolume, bool powerLossLog);

private:
    bool handle(const std::string& line);
    // Live records with a "v" field under the working path: name and value.
    std::vector<std::pair<std::string, std::string>> list();
    // Live records under the working path that pick gives a value: name and
    // value.
    std::vector<std::pair<std::string, std::string>> listLive(
        const std::function<bool(OvDatastoreObject&, std::string&)>& pick);
    // The record NAME with field "v" = v, not saved.
    OvRecord valueRecord(const std::string& name, const std::string& v);
    OvVolumeStatus save(const std::string& name, const std::string& v, uint32_t flags = 0);
    // PREFIX0 .. PREFIX<count-1>, batch records a transaction.
    OvVolumeStatus saveMany(const std::string& prefix, size_t count, const std::string& v, size_t batch);
    // Value of NAME, or false when it is missing or removed.
    bool value(const std::string& name, std::string& out);
    // A version of size bytes added to the group after previous; the new
    // key, or the error line.
    std::string addVersion(OvFileGroup& group, int64_t size, const OvString& previous);
    // addfile: the new key, or the error line. A new group is a member of
    // folder when one is given, and named after the file then.
    std::string addFile(const std::string& name, const std::string& file, const std::string& folder = std::string());
    // linkfiles: "ok COUNT", or the error line.
    std::string linkFiles(const std::string& folder);
    bool waitUploaded(const std::string& name, const std::string& key, double seconds);
    void printFileInfo(const std::string& name);
    // The version key of the stored group NAME, or false.
    bool loadVersion(const std::string& name, const std::string& key, OvFileGroup& group, OvFileInfo*& version);
    std::string localCopy(const std::string& name, const std::string& key);
    // mark applied to the stored version, then saved: the answer line.
    std::string markVersion(const std::string& name, const std::string& key,
                            const std::function<void(OvFileInfo&)>& mark);
    // outsideBin: only those no delete has moved to the recycle bin.
    std::vector<std::pair<std::string, std::string>> groups(bool outsideBin = false);
    // Every version key of the live file groups, by group name.
    std::vector<std::pair<std::string, std::string>> versions();
    void printCache(const std::string& cache);
    void printCallbacks();
    std::string requestReference(const std::string& name, const std::string& key, int32_t priority,
                                 const std::string& cache, bool resumable);
    std::string waitReference(const std::string& name, const std::string& key, double seconds);
    std::string stageVersion(const std::string& name, const std::string& file);
    std::string saveDiffRequest(const std::string& name, const std::string& group, const std::string& key,
                                uint32_t state);
    // change applied to the stored request NAME, then saved: the answer line.
    std::string changeDiffRequest(const std::string& name, const std::function<std::string(OvDiffSyncRequest&)>& change);
    bool loadDiffRequest(const std::string& name, OvDiffSyncRequest& request);

    // The workspace record that names this computer, the origin of the
    // versions it adds; empty until the workspace command.
    OvPath m_workspace;
    std::string m_dataDir;
    OvThreadTaskManager m_queries{L"ovtestclient", nullptr};
    // The listeners of "ref" requests by "NAME KEY"; the session only gives
    // them their task groups.
    std::unique_ptr<OvDatastoreSession> m_refSession;
    std::map<std::string, std::unique_ptr<ClientRefListener>> m_refs;
    std::unique_ptr<ClientTrafficListener> m_traffic;
    OvTestClientEngine m_engine;
    OvTestClientSharing m_sharing{m_queries};
};

OvRecord Client::valueRecord(const std::string& name, const std::string& v)
{
    OvDatastoreObject object;
    object.setPath(OvPath(pathOf(name)));
    OvRecord record = object.getRecord();
    record.setStringField("v", ovFromOsString(v));
    return record;
}

OvVolumeStatus Client::save(const std::string& name, const std::string& v, uint32_t flags)
{
    OvRecord record = valueRecord(name, v);
    if (flags != 0)
        record.setUIntField("f", flags);
    return localVolume()->saveRecord(superToken(), record, 0);
}

OvVolumeStatus Client::saveMany(const std::string& prefix, size_t count, const std::string& v, size_t batch)
{
    OvVolumeStatus status = OvVolume::VOL_STATUS_OK;
    for (size_t first = 0; first < count && status == OvVolume::VOL_STATUS_OK; first += batch) {
        if (batch <= 1) {
            status = save(prefix + std::to_string(first), v);
            continue;
        }
        // One transaction and one commit to disk for the whole batch: a test
        // that only needs many records on the service spends its time on the
        // sync instead of on thousands of commits.
        std::vector<OvRecord> records;
        for (size_t i = first; i < std::min(count, first + batch); ++i)
            records.push_back(valueRecord(prefix + std::to_string(i), v));
        std::vector<OvRecord*> pointers;
        for (OvRecord& record : records)
            pointers.push_back(&record);
        status = localVolume()->saveRecords(superToken(), pointers, 0);
    }
    return status;
}

// The account's file storage usage and quota from the resource metrics
// record this computer holds; false while it holds none.
bool heldQuota(int64_t& usage, int64_t& limit)
{
    OvDsId path;
    OvDsIdManager::instance().getQuotaDsId(OvLoginManager::instance().getBucketId(), path);
    OvResourceMetrics metrics;
    if (!loadObject(ovToOsString(path.getPath()), metrics))
        return false;
    usage = metrics.getFileStorageUsage();
    limit = metrics.getValue(OvResourceMetrics::kDefaultFileStorage);
    return true;
}

bool Client::value(const std::string& name, std::string& out)
{
    std::unique_ptr<OvRecord> record;
    if (localVolume()->getRecord(superToken(), OvDsId(pathOf(name)), record) != OvVolume::VOL_STATUS_OK || !record ||
        OvDatastoreObject::getRecordDeleted(*record))
        return false;
    OvString v;
    record->getStringField("v", v);
    out = ovToOsString(v);
    return true;
}

std::vector<std::pair<std::string, std::string>> Client::listLive(
    const std::function<bool(OvDatastoreObject&, std::string&)>& pick)
{
    OvDatastoreSession session(&m_queries);
    session.open(superToken());
    const OvString base = workingPath();
    OvQuery query(&session, OvPath(base), 0);
    OvResultAggregator<OvDatastoreObject> results(&session);
    query.execute(&results, OvQuery::NOTIFY_LIVE);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& object : results.getResults()) {
        std::string value;
        if (!pick(*object, value))
            continue;
        const OvString path = object->getPath().getPath();
        found.emplace_back(ovToOsString(path.substr(base.size() + 1)), value);
    }
    session.close();
    return found;
}

std::vector<std::pair<std::string, std::string>> Client::list()
{
    return listLive([](OvDatastoreObject& object, std::string& value) {
        OvString v;
        if (object.getRecord().getStringField("v", v) != OvRecord::kFieldRead)
            return false;
        value = ovToOsString(v);
        return true;
    });
}

std::string Client::addVersion(OvFileGroup& group, int64_t size, const OvString& previous)
{
    OvFileInfo version{m_workspace};
    version.setTotalSize(size);
    version.setLastModified(static_cast<int64_t>(std::time(nullptr)));
    // This computer's own: the size of its copy and where the copy is.
    version.setLocalSize(size);
    version.setStorageKey(L"file:///nowhere/" + group.getDn());
    OvString key;
    if (!group.updateFile(version, previous, key))
        return "error no file key";
    return ovToOsString(key);
}

std::string Client::addFile(const std::string& name, const std::string& file, const std::string& folder)
{
    std::error_code error;
    const uintmax_t size = fs::file_size(file, error);
    if (error)
        return "error no file " + file;
    OvFileGroup group;
    const bool exists = loadObject(name, group);
    if (!exists) {
        group.setPath(OvPath(pathOf(name)));
        group.setDn(ovFromOsString(folder.empty() ? name : fs::path(file).filename().string()));
        if (!folder.empty())
            OvFolder::setParentFolder(group, OvPath(pathOf(folder)));
    }
    OvFileInfo version{m_workspace};
    version.setTotalSize(static_cast<int64_t>(size));
    version.setLastModified(static_cast<int64_t>(std::time(nullptr)));
    version.setLocalSize(static_cast<int64_t>(size));
    version.setHaveLocalCopy(true);
    OvString storageKey;
    OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(fs::absolute(file).lexically_normal().string())),
                                       storageKey);
    version.setStorageKey(storageKey);
    OvString key;
    if (!group.updateFile(version, exists ? group.getLastKey() : OvString(), key))
        return "error no file key";
    if (!exists)
        group.setLastKey(key);
    return saveObject(group, key);
}

std::string Client::linkFiles(const std::string& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error))
            files.push_back(entry.path());
    }
    if (error)
        return "error no folder " + folder;
    std::sort(files.begin(), files.end());
    // Opened as the folder sync engine opens its own: on the local volume.
    OvDatastoreSession session(&m_queries);
    session.setVolume(localVolume());
    session.open(superToken());
    const int32_t bucket = OvLoginManager::instance().getBucketId();
    for (const fs::path& file : files) {
        const OvString name = ovFromOsString(file.filename().string());
        OvDsId id;
        if (session.reserveDsId(bucket, id) != 0)
            return "error no dsid";
        OvFileGroup group;
        group.setPath(id);
        group.setDn(name);
        OvString key;
        if (!group.updateFile(OvFileInfo{m_workspace}, OvString(), key))
            return "error no file key";
        group.setLastKey(key);
        OvString storageKey;
        OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(fs::absolute(file).lexically_normal().string())),
                                           storageKey);
        OvFileInfo* version = group.getFileInfo(key);
        try {
            version->setPriorityFromSize(true);
            version->linkToFile(storageKey, OvString(), OvExtensionFileInspector().inspect(OvPath(name)));
        } catch (const OvException&) {
            return "error not linked " + file.string();
        }
        if (session.saveObject(group, 0) != 0)
            return "error not saved " + file.string();
    }
    return "ok " + std::to_string(files.size());
}

bool Client::waitUploaded(const std::string& name, const std::string& key, double seconds)
{
    return waitUntil(seconds,
                     [&] {
                         OvFileGroup group;
                         OvFileInfo* version = nullptr;
                         return loadVersion(name, key, group, version) && version->isPresentOnServer();
                     },
                     20);
}

namespace {

std::string fieldText(const OvRecordField& field)
{
    std::string text;
    int64_t i = 0;
    uint64_t u = 0;
    bool b = false;
    OvPath path;
    switch (field.getType()) {
    case OvValue::TYPE_NULL:
        return "null";
    case OvValue::TYPE_INT:
        return field.getInt64(i) ? std::to_string(i) : "?";
    case OvValue::TYPE_UINT:
        return field.getUInt64(u) ? std::to_string(u) : "?";
    case OvValue::TYPE_BOOL:
        return field.getBool(b) ? (b ? "true" : "false") : "?";
    case OvValue::TYPE_STRING:
        field.getString(text);
        return "'" + text + "'";
    case OvValue::TYPE_PATH:
        field.getPath(path);
        return "'" + ovToOsString(path.getPath()) + "'";
    case OvValue::TYPE_RECORD:
        return "record";
    default:
        return "binary";
    }
}

} // namespace

void Client::printFileInfo(const std::string& name)
{
    std::unique_ptr<OvRecord> record;
    if (localVolume()->getRecord(superToken(), OvDsId(pathOf(name)), record) != OvVolume::VOL_STATUS_OK || !record) {
        std::cout << "error not found" << std::endl;
        return;
    }
    for (uint32_t i = 0; i < record->getUsedCount(); ++i) {
        const OvRecordField field = record->getFieldAt(i);
        std::cout << "group " << field.getName() << " " << fieldText(field) << " " << int(field.getFlags()) << "\n";
    }
    OvRecord map(nullptr);
    const OvRecordField global = record->findField("global_map");
    if (global.isValid() && global.getSubRecord(map)) {
        for (uint32_t i = 0; i < map.getUsedCount(); ++i) {
            const OvRecordField entry = map.getFieldAt(i);
            OvRecord version(nullptr);
            if (!entry.getSubRecord(version))
                continue;
            for (uint32_t j = 0; j < version.getUsedCount(); ++j) {
                const OvRecordField field = version.getFieldAt(j);
                std::cout << "version " << entry.getName() << " " << field.getName() << " " << fieldText(field)
                          << " " << int(field.getFlags()) << "\n";
            }
        }
    }
    std::cout << "ok" << std::endl;
}

bool Client::loadVersion(const std::string& name, const std::string& key, OvFileGroup& group, OvFileInfo*& version)
{
    version = loadObject(name, group) ? group.getFileInfo(ovFromOsString(key)) : nullptr;
    return version != nullptr;
}

namespace {

// The SHA-1 of the file's bytes, "none" when it cannot be read.
std::string sha1OfFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "none";
    OvTestSha1 sha1;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sha1.add(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    const std::string hex = sha1.hex();
    return hex.empty() ? "none" : hex;
}

} // namespace

std::string Client::markVersion(const std::string& name, const std::string& key,
                                const std::function<void(OvFileInfo&)>& mark)
{
    OvFileGroup group;
    OvFileInfo* version = nullptr;
    if (!loadVersion(name, key, group, version))
        return "error not found";
    mark(*version);
    return saveObject(group, OvString());
}

std::string Client::localCopy(const std::string& name, const std::string& key)
{
    OvFileGroup group;
    OvFileInfo* version = nullptr;
    if (!loadVersion(name, key, group, version))
        return "error not found";
    std::string sha1 = "none";
    OvPath file;
    try {
        if (!version->getStorageKey().empty() && OvStorageManager::storageKeyToPath(version->getStorageKey(), file) == 0)
            sha1 = sha1OfFile(ovToOsString(file.getPath()));
    } catch (const OvException&) {
    }
    return "ok local_size=" + std::to_string(version->getLocalSize()) +
           " have_local_copy=" + (version->haveLocalCopy() ? "true" : "false") + " sha1=" + sha1;
}

std::vector<std::pair<std::string, std::string>> Client::groups(bool outsideBin)
{
    return listLive([outsideBin](OvDatastoreObject& object, std::string& value) {
        if (!object.getRecord().getObjectType().isA(OvString(L"OvFileGroup")))
            return false;
        if (outsideBin) {
            const auto* group = dynamic_cast<OvFileGroup*>(&object);
            if (!group || group->getDateDeleted() != 0)
                return false;
        }
        value = ovToOsString(object.getDn());
        return true;
    });
}

std::vector<std::pair<std::string, std::string>> Client::versions()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& group : listLive([](OvDatastoreObject& object, std::string& value) {
             const auto* files = dynamic_cast<OvFileGroup*>(&object);
             if (!files)
                 return false;
             for (const auto& version : files->getGlobalMap())
                 value += (value.empty() ? "" : " ") + ovToOsString(version.first);
             return true;
         })) {
        std::istringstream keys(group.second);
        for (std::string key; keys >> key;)
            out.emplace_back(group.first, key);
    }
    return out;
}

void Client::printCache(const std::string& name)
{
    OvFileCache* cache = OvFileCacheManager::instance().findCache(ovFromOsString(name));
    if (!cache) {
        std::cout << "error no such cache" << std::endl;
        return;
    }
    std::cout << "limit " << cache->getCacheLimit() << "\n";
    const std::vector<OvFileCache::EntryInfo> entries = cache->getEntries();
    for (const OvFileCache::EntryInfo& e : entries)
        std::cout << ovToOsString(e.path) << " " << e.size << " " << e.refCount << "\n";
    std::cout << "ok " << entries.size() << std::endl;
}

std::string Client::requestReference(const std::string& name, const std::string& key, int32_t priority,
                                     const std::string& cache, bool resumable)
{
    if (!m_refSession)
        m_refSession = std::make_unique<OvDatastoreSession>(&m_queries);
    const std::string id = name + " " + key;
    m_refs.erase(id);
    auto listener = std::make_unique<ClientRefListener>(m_refSession.get());
    int32_t code = -1;
    if (!OvFileCacheManager::instance().getFileReference(OvPath(pathOf(name)), listener.get(), ovFromOsString(key),
                                                         ovFromOsString(cache), priority, resumable, &code))
        return "error refused code=" + std::to_string(code);
    m_refs[id] = std::move(listener);
    return "ok";
}

std::string Client::waitReference(const std::string& name, const std::string& key, double seconds)
{
    auto found = m_refs.find(name + " " + key);
    if (found == m_refs.end())
        return "error not requested";
    OvFileReference* reference = nullptr;
    if (!found->second->wait(seconds, reference))
        return "error time-out";
    if (!reference)
        return "error failed";
    const OvFileInfo* version = reference->getGroup().getFileInfo(reference->getKey());
    if (!version)
        return "error no version";
    std::string sha1 = "none";
    OvPath file;
    if (!version->getStorageKey().empty() && OvStorageManager::storageKeyToPath(version->getStorageKey(), file) == 0)
        sha1 = sha1OfFile(ovToOsString(file.getPath()));
    return "ok local_size=" + std::to_string(version->getLocalSize()) + " sha1=" + sha1;
}

namespace {

OvString storageKeyOfFile(const std::string& file)
{
    OvString key;
    OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(fs::absolute(file).lexically_normal().string())), key);
    return key;
}

} // namespace

std::string Client::stageVersion(const std::string& name, const std::string& file)
{
    std::error_code error;
    const uintmax_t size = fs::file_size(file, error);
    OvFileGroup group;
    if (error || !loadObject(name, group))
        return "error not found";
    std::unique_ptr<OvFileHash> hash;
    try {
        std::unique_ptr<OvStorageTxn> txn;
        if (OvStorageManager::instance().createReadTxn(storageKeyOfFile(file), 0, txn) == 0 && txn) {
            OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
            hash = hasher.hash(txn->getHandle());
        }
    } catch (const OvException&) {
    }
    if (!hash)
        return "error no hash";
    OvFileInfo version{m_workspace};
    version.setTotalSize(static_cast<int64_t>(size));
    version.setLastModified(static_cast<int64_t>(std::time(nullptr)));
    version.setFileHashEx(hash.get());
    OvString key;
    if (!group.updateFile(version, group.getLastKey(), key))
        return "error no file key";
    return saveObject(group, key);
}

std::string Client::saveDiffRequest(const std::string& name, const std::string& group, const std::string& key,
                                    uint32_t state)
{
    // A group given as a whole path may lie in another account's bucket.
    const OvString target = !group.empty() && group[0] == '/' ? ovFromOsString(group) : pathOf(group);
    OvDiffSyncRequest request{OvPath(target), ovFromOsString(key)};
    request.setState(state);
    request.setPath(OvPath(pathOf(name)));
    request.setDn(ovFromOsString(name));
    return saveObject(request, OvString());
}

bool Client::loadDiffRequest(const std::string& name, OvDiffSyncRequest& request)
{
    return loadObject(name, request);
}

std::string Client::changeDiffRequest(const std::string& name,
                                      const std::function<std::string(OvDiffSyncRequest&)>& change)
{
    OvDiffSyncRequest request;
    if (!loadDiffRequest(name, request))
        return "error not found";
    const std::string changed = change(request);
    return changed.empty() ? saveObject(request, OvString()) : changed;
}

void Client::printCallbacks()
{
    auto* volume = dynamic_cast<OvLocalVolume*>(localVolume());
    if (!volume) {
        std::cout << "error no local volume" << std::endl;
        return;
    }
    const OvObjectType type = OvFileGroup().getRecord().getObjectType();
    std::cout << "post";
    for (OvPostConflictResolutionCallback* callback : volume->getSaveCallbacks(type)) {
        if (dynamic_cast<OvPruningCallback*>(callback))
            std::cout << " prune";
        else if (dynamic_cast<OvLocalizeFilesCallback*>(callback))
            std::cout << " localize";
        else if (dynamic_cast<OvClientFileGroupVerificationCallback*>(callback))
            std::cout << " verify";
        else
            std::cout << " other";
    }
    std::cout << "\npre";
    for (OvPreConflictResolutionCallback* callback : volume->getFilterCallbacks(type))
        std::cout << (dynamic_cast<OvFileFilterCallback*>(callback) ? " filter" : " other");
    std::cout << "\nok" << std::endl;
}

bool Client::handle(const std::string& line)
{
    std::istringstream in(line);
    std::string command, name, v;
    in >> command;
    double seconds = 0;
    size_t count = 0;
    if (command == "quit")
        return false;
    if (command == "path") {
        std::cout << "ok " << ovToOsString(workingPath()) << std::endl;
    } else if (command == "save" && (in >> name >> v)) {
        const OvVolumeStatus status = save(name, v);
        std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                  << std::endl;
    } else if (command == "savelocal" && (in >> name >> v)) {
        const OvVolumeStatus status = save(name, v, kLocalOnlyFlags);
        std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                  << std::endl;
    } else if (command == "savepeer" && (in >> name >> v)) {
        const OvTestLocalFieldRecord* entry = ovTestLocalFieldRecord(v);
        if (!entry) {
            std::cout << "error no such type" << std::endl;
        } else {
            OvRecord record = entry->make(OvPath(pathOf(name)), ovFromOsString(name));
            ovTestUnflagged(record);
            const OvVolumeStatus status = localVolume()->saveRecord(superToken(), record, 0);
            std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                      << std::endl;
        }
    } else if (command == "status") {
        OvSyncManager& sync = OvSyncManager::instance();
        std::cout << "ok restarts=" << sync.getRestartCount() << " connected=" << sync.isConnected()
                  << " sets=" << sync.getSyncSetCount() << std::endl;
    } else if (command == "savemany" && (in >> name >> count >> v)) {
        size_t batch = 1;
        if (!(in >> batch) || batch == 0)
            batch = 1;
        const OvVolumeStatus status = saveMany(name, count, v, batch);
        std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                  << std::endl;
    } else if (command == "remove" && (in >> name)) {
        const OvVolumeStatus status = localVolume()->removeRecord(superToken(), OvDsId(pathOf(name)), 0, 0);
        std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                  << std::endl;
    } else if (command == "workspace" && (in >> name)) {
        OvDatastoreObject object;
        std::string id = name;
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
        object.setPath(OvPath(pathOf("workspace_" + id)));
        object.setDn(ovFromOsString(name));
        OvRecord record = object.getRecord();
        const OvVolumeStatus status = localVolume()->saveRecord(superToken(), record, 0);
        if (status == OvVolume::VOL_STATUS_OK)
            m_workspace = object.getPath();
        std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                  << std::endl;
    } else if (command == "savefile" && (in >> name >> count)) {
        std::string display;
        if (!(in >> display))
            display = name;
        OvFileGroup group;
        group.setPath(OvPath(pathOf(name)));
        group.setDn(ovFromOsString(display));
        group.setTempMonitored(true);
        const std::string key = addVersion(group, static_cast<int64_t>(count), OvString());
        if (key.compare(0, 5, "error") != 0)
            group.setLastKey(ovFromOsString(key));
        std::cout << (key.compare(0, 5, "error") == 0 ? key : saveObject(group, ovFromOsString(key))) << std::endl;
    } else if (command == "addversion" && (in >> name >> count)) {
        OvFileGroup group;
        if (!loadObject(name, group)) {
            std::cout << "error not found" << std::endl;
        } else {
            const std::string key = addVersion(group, static_cast<int64_t>(count), group.getLastKey());
            std::cout << (key.compare(0, 5, "error") == 0 ? key : saveObject(group, ovFromOsString(key))) << std::endl;
        }
    } else if (command == "linkfiles" && (in >> v)) {
        std::cout << linkFiles(v) << std::endl;
    } else if (command == "addfile" && (in >> name >> v)) {
        std::cout << addFile(name, v) << std::endl;
    } else if (command == "putfile" && (in >> name >> v)) {
        std::string file;
        in >> file;
        std::cout << (file.empty() ? std::string("error usage") : addFile(name, file, v)) << std::endl;
    } else if (command == "waitupload" && (in >> name >> v >> seconds)) {
        std::cout << (waitUploaded(name, v, seconds) ? "ok" : "error time-out") << std::endl;
    } else if (command == "waithashed" && (in >> name >> v >> seconds)) {
        const OvString version = OvFileGroup::makeFileInfoPath(OvPath(pathOf(name)), ovFromOsString(v));
        std::cout << (waitUntil(seconds, [&] { return OvSyncManager::instance().hasUploadHash(version); }, 5)
                          ? "ok"
                          : "error time-out")
                  << std::endl;
    } else if (command == "pushfile" && (in >> name >> v >> seconds)) {
        const std::string added = addFile(name, v);
        if (added.compare(0, 3, "ok ") != 0)
            std::cout << added << std::endl;
        else
            std::cout << (waitUploaded(name, added.substr(3), seconds) ? added : "error time-out") << std::endl;
    } else if (command == "waitoverquota" && (in >> name >> v >> seconds)) {
        const bool wanted = v == "true";
        std::cout << (waitUntil(seconds,
                                [&] {
                                    OvFileGroup group;
                                    return loadObject(name, group) && group.isOverQuota() == wanted;
                                },
                                20)
                          ? "ok"
                          : "error time-out")
                  << std::endl;
    } else if (command == "addfiles" && (in >> name >> count >> v)) {
        const std::string folder = m_dataDir + "/added";
        std::error_code error;
        fs::create_directories(folder, error);
        const std::string bytes(static_cast<size_t>(std::stoull(v)), 'x');
        std::string added = "ok";
        for (size_t i = 0; i < count && added.compare(0, 2, "ok") == 0; ++i) {
            const std::string file = folder + "/" + name + std::to_string(i);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            added = addFile(name + std::to_string(i), file);
        }
        std::cout << (added.compare(0, 2, "ok") == 0 ? "ok " + std::to_string(count) : added) << std::endl;
    } else if (command == "waitqueueduploads" && (in >> count >> seconds)) {
        std::cout << (waitUntil(seconds, [&] { return OvSyncManager::instance().queuedUploadCount() >= count; }, 5)
                          ? "ok"
                          : "error time-out")
                  << std::endl;
    } else if (command == "waituploads" && (in >> count >> seconds)) {
        std::cout << (waitUntil(seconds, [&] { return OvSyncManager::instance().completedUploadCount() >= count; }, 5)
                          ? "ok"
                          : "error time-out")
                  << std::endl;
    } else if (command == "filelocal" && (in >> name >> v)) {
        OvFileGroup group;
        if (!loadObject(name, group)) {
            std::cout << "error not found" << std::endl;
        } else {
            group.setTempMonitored(true);
            group.forEachFileInfo([&](const OvString&, OvFileInfo& info) {
                info.setStorageKey(ovFromOsString(v));
                info.setDownloadRequested(true);
                return true;
            });
            std::cout << saveObject(group, OvString()) << std::endl;
        }
    } else if (command == "logrequest" && (in >> name >> v)) {
        OvLogRequest request;
        request.setPath(OvPath(pathOf(name)));
        request.setWorkspaceId(ovFromOsString(v));
        request.setPending(true);
        std::string audit;
        request.setAuditToo((in >> audit) && audit == "audit");
        std::cout << saveObject(request, OvString()) << std::endl;
    } else if (command == "waitlogsent" && (in >> name >> seconds)) {
        const auto sent = [&] {
            OvLogRequest request;
            return loadObject(name, request) && !request.isPending();
        };
        std::cout << (waitUntil(seconds, sent, 20) ? "ok" : "error time-out") << std::endl;
    } else if (command == "fileinfo" && (in >> name)) {
        printFileInfo(name);
    } else if (command == "waitfield" && (in >> name >> v)) {
        std::string wanted;
        in >> wanted >> seconds;
        const auto reads = [&] {
            std::unique_ptr<OvRecord> record;
            if (localVolume()->getRecord(superToken(), OvDsId(pathOf(name)), record) != OvVolume::VOL_STATUS_OK ||
                !record)
                return false;
            const OvRecordField field = record->findField(v.c_str());
            return field.isValid() && (wanted == "*" || fieldText(field) == wanted);
        };
        std::cout << (waitUntil(seconds, reads, 20) ? "ok" : "error time-out") << std::endl;
    } else if (command == "cacheput" && (in >> name >> v)) {
        OvFileGroup group;
        OvFileCache* cache = OvFileCacheManager::instance().getCache(ovFromOsString(v));
        if (!loadObject(name, group))
            std::cout << "error not found" << std::endl;
        else if (!cache || !cache->insertUnreferenced(group, group.getLastKey()))
            std::cout << "error not cached" << std::endl;
        else
            std::cout << "ok" << std::endl;
    } else if (command == "cachelist" && (in >> v)) {
        printCache(v);
    } else if (command == "callbacks") {
        printCallbacks();
    } else if (command == "ref" && (in >> name >> v >> count)) {
        std::string cache, flag;
        in >> cache >> flag;
        std::cout << requestReference(name, v, static_cast<int32_t>(count), cache.empty() ? "small_file" : cache,
                                      flag == "resumable")
                  << std::endl;
    } else if (command == "resumable" && (in >> name >> v)) {
        std::cout << markVersion(name, v, [](OvFileInfo& version) { version.setResumableDownloadRequested(true); })
                  << std::endl;
    } else if (command == "waitref" && (in >> name >> v >> seconds)) {
        std::cout << waitReference(name, v, seconds) << std::endl;
    } else if (command == "releaseref" && (in >> name >> v)) {
        auto found = m_refs.find(name + " " + v);
        if (found == m_refs.end()) {
            std::cout << "error not requested" << std::endl;
        } else {
            OvFileCacheManager::instance().cancelFileRefListener(OvPath(pathOf(name)), ovFromOsString(v),
                                                                 found->second.get());
            m_refs.erase(found);
            std::cout << "ok" << std::endl;
        }
    } else if (command == "waitversions" && (in >> name >> count >> seconds)) {
        std::cout << (waitUntil(seconds,
                                [&] {
                                    OvFileGroup group;
                                    return loadObject(name, group) && group.getGlobalMap().size() >= count;
                                })
                          ? "ok"
                          : "error time-out")
                  << std::endl;
    } else if (command == "download" && (in >> name >> v)) {
        std::cout << markVersion(name, v, [](OvFileInfo& version) { version.setDownloadRequested(true); })
                  << std::endl;
    } else if (command == "waitdownload" && (in >> name >> v >> seconds)) {
        std::cout << (waitUntil(seconds,
                                [&] {
                                    OvFileGroup group;
                                    OvFileInfo* version = nullptr;
                                    return loadVersion(name, v, group, version) && version->haveLocalCopy();
                                },
                                20)
                          ? "ok"
                          : "error time-out")
                  << std::endl;
    } else if (command == "localcopy" && (in >> name >> v)) {
        std::cout << localCopy(name, v) << std::endl;
    } else if (command == "stageversion" && (in >> name >> v)) {
        std::cout << stageVersion(name, v) << std::endl;
    } else if (command == "diffrequest" && (in >> name >> v)) {
        std::string key;
        uint32_t state = OvDiffSyncRequest::SIGNATURE_PENDING;
        uint32_t given = 0;
        if (in >> key >> given)
            state = given;
        std::cout << saveDiffRequest(name, v, key, state) << std::endl;
    } else if (command == "setstate" && (in >> name >> count)) {
        std::cout << changeDiffRequest(name, [&](OvDiffSyncRequest& request) {
            request.setState(static_cast<uint32_t>(count));
            return std::string();
        }) << std::endl;
    } else if (command == "waitstate" && (in >> name >> count >> seconds)) {
        std::cout << (waitUntil(seconds,
                                [&] {
                                    OvDiffSyncRequest request;
                                    return loadDiffRequest(name, request) && request.getState() == count;
                                },
                                20)
                          ? "ok"
                          : "error time-out")
                  << std::endl;
    } else if (command == "linkdelta" && (in >> name >> v)) {
        std::cout << changeDiffRequest(name, [&](OvDiffSyncRequest& request) {
            if (!request.linkDelta(storageKeyOfFile(v), L"basic-file"))
                return std::string("error not linked");
            request.setState(OvDiffSyncRequest::PATCH_PENDING);
            return std::string();
        }) << std::endl;
    } else if (command == "claimpresent" && (in >> name >> v)) {
        OvFileGroup group;
        OvFileInfo* version = nullptr;
        if (!loadVersion(name, v, group, version)) {
            std::cout << "error not found" << std::endl;
        } else {
            version->setPresentOnServer(true);
            std::cout << saveObject(group, ovFromOsString(v)) << std::endl;
        }
    } else if (command == "filepath" && (in >> name >> v)) {
        OvFileGroup group;
        OvFileInfo* version = nullptr;
        OvPath file;
        if (!loadVersion(name, v, group, version) || version->getStorageKey().empty())
            std::cout << "error not found" << std::endl;
        else if (OvStorageManager::storageKeyToPath(version->getStorageKey(), file) != 0)
            std::cout << "error no path" << std::endl;
        else
            std::cout << "ok " << ovToOsString(file.getPath()) << std::endl;
    } else if (command == "candiffsync" && (in >> name)) {
        OvFileGroup group;
        if (!loadObject(name, group)) {
            std::cout << "error not found" << std::endl;
        } else {
            group.setCanDiffSync(true);
            std::cout << saveObject(group, OvString()) << std::endl;
        }
    } else if (command == "diffrequests") {
        const auto found = listLive([](OvDatastoreObject& object, std::string& value) {
            auto* request = dynamic_cast<OvDiffSyncRequest*>(&object);
            if (!request)
                return false;
            value = std::to_string(request->getState());
            return true;
        });
        for (const auto& entry : found)
            std::cout << entry.first << " " << entry.second << "\n";
        std::cout << "ok " << found.size() << std::endl;
    } else if (command == "waitnodiffrequests" && (in >> seconds)) {
        const auto none = [&] {
            return listLive([](OvDatastoreObject& object, std::string&) {
                       return dynamic_cast<OvDiffSyncRequest*>(&object) != nullptr;
                   }).empty();
        };
        std::cout << (waitUntil(seconds, none, 20) ? "ok" : "error time-out") << std::endl;
    } else if (command == "diffstatus") {
        std::cout << "ok" << m_traffic->states() << std::endl;
    } else if (command == "sentbytes") {
        std::cout << "ok " << m_traffic->sent() << std::endl;
    } else if (command == "waitgroups" && (in >> count >> seconds)) {
        std::cout << (waitUntil(seconds, [&] { return groups().size() >= count; }, 20) ? "ok" : "error time-out")
                  << std::endl;
    } else if (command == "versions") {
        const auto found = versions();
        for (const auto& entry : found)
            std::cout << entry.first << " " << entry.second << "\n";
        std::cout << "ok " << found.size() << std::endl;
    } else if (command == "groups" || command == "keptgroups") {
        const auto found = groups(command == "keptgroups");
        for (const auto& entry : found)
            std::cout << entry.first << " " << entry.second << "\n";
        std::cout << "ok " << found.size() << std::endl;
    } else if (command == "logstat") {
        auto* local = dynamic_cast<OvLocalVolume*>(localVolume());
        auto* bdb = local ? dynamic_cast<OvBdbDatabase*>(local->getDatabase()) : nullptr;
        DB_LOG_STAT* stat = nullptr;
        if (!bdb || !bdb->getEnv() || bdb->getEnv()->getHandle()->log_stat(&stat, 0) != 0 || !stat) {
            std::cout << "error no log" << std::endl;
        } else {
            std::cout << "ok syncs=" << stat->st_scount << " writes=" << stat->st_wcount << " fills="
                      << stat->st_wcount_fill << " disk=" << stat->st_disk_file << "/" << stat->st_disk_offset
                      << " current=" << stat->st_cur_file << "/" << stat->st_cur_offset << std::endl;
            std::free(stat);
        }
    } else if (command == "list") {
        const auto found = list();
        for (const auto& entry : found)
            std::cout << entry.first << " " << entry.second << "\n";
        std::cout << "ok " << found.size() << std::endl;
    } else if (command == "wait" && (in >> name >> seconds)) {
        std::string ignored;
        std::cout << (waitUntil(seconds, [&] { return value(name, ignored); }) ? "ok" : "error time-out")
                  << std::endl;
    } else if (command == "waitgone" && (in >> name >> seconds)) {
        std::string ignored;
        std::cout << (waitUntil(seconds, [&] { return !value(name, ignored); }) ? "ok" : "error time-out")
                  << std::endl;
    } else if (command == "waitvalue" && (in >> name >> v >> seconds)) {
        std::string current;
        std::cout << (waitUntil(seconds, [&] { return value(name, current) && current == v; }) ? "ok"
                                                                                               : "error time-out")
                  << std::endl;
    } else if (command == "waitrestarts" && (in >> count >> seconds)) {
        OvSyncManager& sync = OvSyncManager::instance();
        std::cout << (waitUntil(seconds, [&] { return sync.getRestartCount() >= count; }, 20) ? "ok" : "error time-out")
                  << std::endl;
    } else if (command == "waitcount" && (in >> name >> seconds)) {
        const size_t wanted = std::stoul(name);
        std::cout << (waitUntil(seconds, [&] { return list().size() >= wanted; }, 20) ? "ok" : "error time-out")
                  << std::endl;
    } else if (command == "quota") {
        int64_t usage = 0;
        int64_t limit = 0;
        OvDsId quotaPath;
        OvDsIdManager::instance().getQuotaDsId(OvLoginManager::instance().getBucketId(), quotaPath);
        OvResourceMetrics metrics;
        if (loadObject(ovToOsString(quotaPath.getPath()), metrics))
            for (const auto& entry : metrics.getResources())
                std::cout << ovToOsString(entry.first) << " " << entry.second.getRusage() << " ch=" << metrics.getChid()
                          << "\n";
        std::cout << (heldQuota(usage, limit)
                          ? "ok usage=" + std::to_string(usage) + " limit=" + std::to_string(limit)
                          : std::string("ok none"))
                  << std::endl;
    } else if (command == "waitquota" && (in >> v >> seconds)) {
        const int64_t wanted = std::stoll(v);
        std::cout << (waitUntil(seconds,
                                [&] {
                                    int64_t usage = 0;
                                    int64_t limit = 0;
                                    return heldQuota(usage, limit) && usage == wanted;
                                },
                                20)
                          ? "ok"
                          : "error time-out")
                  << std::endl;
    } else if (!m_engine.handle(command, in) && !m_sharing.handle(command, in)) {
        std::cout << "error unknown command: " << line << std::endl;
    }
    return true;
}

int Client::run(const std::string& configFile, const std::string& dataDir, int restartDelayMs, int downloadPageSize,
                bool desktopVolume, bool powerLossLog)
{
    std::error_code error;
    fs::create_directories(dataDir, error);
    m_dataDir = fs::absolute(dataDir).lexically_normal().string();
    m_engine.setDataDirectory(m_dataDir);
    registerLifecycleListeners();
    OvLifecycleManager& lifecycle = *OvLifecycleManager::instance();
    OvProtoChannel::install();

    if (restartDelayMs > 0 || downloadPageSize > 0) {
        OvSyncTimings timings;
        if (restartDelayMs > 0)
            timings.restart = OvSyncBackoff(restartDelayMs, 300000);
        if (downloadPageSize > 0)
            timings.downloadPageSize = downloadPageSize;
        OvSyncManager::instance().setTimings(timings);
    }
    if (lifecycle.initialize() != OvLifecycleManager::DONE) {
        std::cerr << "ovtestclient: the services did not initialize" << std::endl;
        return 2;
    }
    OvConfigManager& config = OvConfigManager::instance();
    const OvString absolute = ovFromOsString(fs::absolute(dataDir).lexically_normal().string());
    config.setProperties(L"DataDirectory=" + absolute);
    try {
        config.load(ovFromOsString(configFile));
    } catch (const OvException& e) {
        std::cerr << "ovtestclient: configuration: " << ovToOsString(e.getMessage()) << std::endl;
        return 2;
    }
    if (desktopVolume) {
        try {
            if (OvClientFileStart::setupLocalVolume(OvPath(absolute), OvClientFileStart::kStartModeBerkeleyDb) != 0) {
                std::cerr << "ovtestclient: the local volume was not set up" << std::endl;
                return 2;
            }
        } catch (const OvException& e) {
            // The configuration mounted a volume at the root already.
            std::cerr << "ovtestclient: local volume: " << ovToOsString(e.getMessage()) << std::endl;
            return 2;
        }
    }
    // The client's file start: the file cache over its database in the data
    // directory, the client's file group rules on its own volume, and its
    // stored files in the data directory.
    auto* volume = dynamic_cast<OvLocalVolume*>(OvVolumeManager::instance()->getMountedVolume(OvPath(L"/")));
    if (!volume) {
        std::cerr << "ovtestclient: no local volume at the root" << std::endl;
        return 2;
    }
    if (desktopVolume && powerLossLog) {
        OvDatabaseOptions& options = volume->getDatabase()->getOptions();
        options.txnNoSync = true;
        // A checkpoint flushes the log: thresholds never reached.
        options.checkpointTimeInterval = 1 << 30;
        options.checkpointSizeInterval = 1 << 30;
    }
    if (OvClientFileStart::start(OvPath(absolute), OvClientFileStart::kStartModeBerkeleyDb, *volume) != 0) {
        std::cerr << "ovtestclient: the file start failed" << std::endl;
        return 2;
    }
    if (lifecycle.start() != OvLifecycleManager::DONE) {
        std::cerr << "ovtestclient: a service failed to start" << std::endl;
        lifecycle.stop();
        return 2;
    }
    // The file module's start: the three caches' limits.
    try {
        OvFileCacheName::setupFileCaches();
    } catch (const OvException& e) {
        std::cerr << "ovtestclient: cache limits: " << ovToOsString(e.getMessage()) << std::endl;
        lifecycle.stop();
        return 2;
    }
    m_queries.setNumThreads(1);
    m_queries.start();
    m_traffic = std::make_unique<ClientTrafficListener>();
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line) && handle(line)) {
    }
    for (auto& entry : m_refs) {
        const size_t space = entry.first.find(' ');
        OvFileCacheManager::instance().cancelFileRefListener(OvPath(pathOf(entry.first.substr(0, space))),
                                                             ovFromOsString(entry.first.substr(space + 1)),
                                                             entry.second.get());
    }
    m_refs.clear();
    m_refSession.reset();
    m_traffic.reset();
    m_queries.stop();
    // The process ends here: the engine (its start steps still under way,
    // its thread, its tasks and its queries' deliveries) is stopped before
    // the services it reads, the local volume first of all, are stopped and
    // freed.
    if (OvFsManager* engine = OvFsManager::instance())
        engine->stop();
    lifecycle.stop();
    lifecycle.cleanup();
    std::cout << "ok bye" << std::endl;
    // Threads of the event loop may still hold the channels given to them:
    // the process ends without running the static destructors.
    std::cout.flush();
    _exit(0);
}

// --home: the user's folders and the application's data inside home, as on
// a user's computer; with --data-home the application's data there instead
// (XDG_DATA_HOME set elsewhere). The data directory. Set before any thread
// starts, as the environment is read unguarded.
std::string useHome(const std::string& home, const std::string& dataHome)
{
    const auto folder = [](const std::string& path) {
        const fs::path dir = fs::absolute(path).lexically_normal();
        return dir.has_filename() ? dir.string() : dir.parent_path().string();
    };
    const std::string base = folder(home);
    const std::string data = dataHome.empty() ? base + "/.local/share" : folder(dataHome);
    std::error_code error;
    fs::create_directories(base + "/.config", error);
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    return data + "/ovtest";
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    int restartDelayMs = 0;
    int downloadPageSize = 0;
    std::string home;
    std::string dataHome;
    bool desktopVolume = false;
    bool powerLossLog = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--restart-delay-ms" && i + 1 < argc)
            restartDelayMs = std::stoi(argv[++i]);
        else if (argument == "--download-page-size" && i + 1 < argc)
            downloadPageSize = std::stoi(argv[++i]);
        else if (argument == "--home" && i + 1 < argc)
            home = argv[++i];
        else if (argument == "--data-home" && i + 1 < argc)
            dataHome = argv[++i];
        else if (argument == "--desktop-volume")
            desktopVolume = true;
        else if (argument == "--power-loss-log")
            powerLossLog = true;
        else
            positional.push_back(argument);
    }
    if (positional.size() != (home.empty() ? 2u : 1u)) {
        std::cerr << "usage: ovtestclient [--restart-delay-ms N] [--download-page-size N] [--desktop-volume] [--power-loss-log] "
                     "CONFIG-FILE DATA-DIR\n"
                     "       ovtestclient [--restart-delay-ms N] [--download-page-size N] [--desktop-volume] [--power-loss-log] "
                     "--home DIR [--data-home DIR] CONFIG-FILE"
                  << std::endl;
        return 1;
    }
    const std::string dataDir = home.empty() ? positional[1] : useHome(home, dataHome);
    Client client;
    return client.run(positional[0], dataDir, restartDelayMs, downloadPageSize, desktopVolume, powerLossLog);
}
