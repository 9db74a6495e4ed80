/*
 * Answers differential sync requests stored in the datastore, so that a new file version can be
 * rebuilt from the previous one plus a librsync delta. A live query reports request records to a
 * listener, which passes them to handleRequest; that reloads the record and acts on its state.
 * SIGNATURE_PENDING leads to a signature of the previous version and DELTA_PENDING, PATCH_PENDING
 * to a patched, hash-checked target and COMPLETED, and a step that cannot be done to FAILED. Both
 * steps resolve the target through loadTarget and write to a new storage key that is discarded on
 * failure. configure must run before start, because start does nothing while the service is
 * disabled.
 */
#include "OvDiffSyncService.h"

#include <cstdio>
#include <exception>
#include <memory>

#include <unistd.h>

#include <ace/Guard_T.h>

#include <librsync.h>

#include "OvConfigElement.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDiffSyncRequest.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileHashTask.h"
#include "OvFileInfo.h"
#include "OvLog.h"
#include "OvMediaType.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecord.h"
#include "OvStorageManager.h"
#include "OvTestOp.h"
#include "OvStorageTxn.h"
#include "OvThreadTaskManager.h"
#include "OvURLHandle.h"
#include "OvUtf8.h"
#include "OvVolume.h"

OvLogger* OvDiffSyncService::s_plog = ovGetLogger(L"datastore.service.diff_sync");

using DiffServiceGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

ACE_Recursive_Thread_Mutex s_diffSyncServiceCreationLock;

// A stdio stream over the descriptor of an open storage transaction, for
// librsync's whole-file calls. The stream owns a duplicate, so closing it
// leaves the transaction's own descriptor to the transaction.
struct DiffServiceStream {
    // Kept beside the stream because the caller commits through it after closing the file. The
    // destructor body closes the file before this member is destroyed.
    std::unique_ptr<OvStorageTxn> txn;
    FILE* file = nullptr;

    DiffServiceStream() = default;
    // Two copies would call fclose on the same FILE.
    DiffServiceStream(const DiffServiceStream&) = delete;
    DiffServiceStream& operator=(const DiffServiceStream&) = delete;
    ~DiffServiceStream() { closeFile(); }

    // Returns false if buffered bytes could not be flushed or the close failed, and true when
    // nothing is open. Writers call it themselves before commit, since the destructor drops the
    // result.
    bool closeFile()
    {
        if (!file)
            return true;
        const bool flushed = std::fflush(file) == 0;
        // A separate statement, so the stream is closed even when the flush failed.
        const bool closed = std::fclose(file) == 0;
        // fclose frees the FILE whether or not it succeeds, so the pointer must go or the
        // destructor would close it again.
        file = nullptr;
        return flushed && closed;
    }
};

// Opens the content behind a storage key as a stream: for reading, or a new
// file for writing. Only content on a local file can be streamed this way.
bool openStoredStream(const OvString& key, const OvString& storageClass, bool write, DiffServiceStream& stream,
                      OvString& reason)
{
    OvStorageManager& storage = OvStorageManager::instance();
    const int status = write ? storage.createWriteTxn(key, storageClass, 0, -1, stream.txn)
                             : storage.createReadTxn(key, 0, stream.txn);
    // A zero status without a transaction counts as a failure too, as the code below dereferences
    // it.
    if (status != 0 || !stream.txn) {
        reason = L"cannot open " + key + L" (storage status " + std::to_wstring(status) + L")";
        return false;
    }
    OvURLHandle& handle = stream.txn->getHandle();
    if (!handle.isOpen() && !handle.open(!write)) {
        reason = L"cannot open " + key;
        return false;
    }
    const int fd = handle.getLocalFileDescriptor();
    // The duplicate shares its file offset with the original descriptor, so the transaction's
    // handle should not be read or written while the stream is in use.
    const int own = fd < 0 ? -1 : ::dup(fd);
    if (own < 0) {
        reason = L"the content at " + key + L" is not a local file";
        return false;
    }
    // From here fclose also closes the duplicate. With fdopen the "wb" mode does not truncate,
    // unlike fopen.
    stream.file = ::fdopen(own, write ? "wb" : "rb");
    // fdopen takes over the descriptor only on success, so on failure it has to be closed by hand.
    if (!stream.file) {
        ::close(own);
        reason = L"cannot stream " + key;
        return false;
    }
    return true;
}

// What a failed step left at key goes; a failure to remove it changes
// nothing for the request, which fails anyway.
void discardStoredFile(const OvString& key)
{
    // Both callers get here after their own try blocks. An exception leaving this function would
    // skip the save of FAILED, and the request would stay pending.
    try {
        OvStorageManager::instance().removeFile(key);
    } catch (const OvException&) {
    }
}

// Whether this side holds the version's bytes. "present_on_server" is a
// field the client writes as well, so only a stored file of the request's
// account counts, and only with the version's bytes: its hash when it has
// one, else its size.
bool diffTargetStored(const OvFileInfo& version, const OvFileHash* expected, int32_t bucket)
{
    OvStorageManager& storage = OvStorageManager::instance();
    const OvString key = version.getStorageKey();
    // Cheap checks on the record come first; storage is asked only for a key that is set and
    // belongs to the account.
    if (!version.isPresentOnServer() || key.empty() || !storage.keyBelongsTo(key, bucket) || !storage.exists(key))
        return false;
    // Without a hash the size decides: for a total size of 1000, a stored file of 1000 bytes
    // counts as present and one of 999 does not.
    if (!expected)
        return storage.getFileSize(key) == version.getTotalSize();
    // Hashes the stored file itself rather than relying on a recorded value. No result counts as
    // not stored, which lets applyDelta go on to patch.
    const std::unique_ptr<OvFileHash> actual = OvFileHashTask::hashStoredFile(key);
    return actual && actual->getData() == expected->getData();
}

OvString rsyncText(rs_result result)
{
    // The text belongs to librsync and must not be freed.
    const char* text = rs_strerror(result);
    return text ? utf8ToWide(text) : OvString(L"unknown librsync result");
}

} // namespace

// Hands every report to the service, on the service's thread.
class OvDiffSyncService::QueryListener : public OvQueryListener {
public:
    QueryListener(OvDiffSyncService& owner, OvDatastoreSession* session) : OvQueryListener(session), m_owner(owner)
    {
    }
    // Cancels while this class is still whole. Once the base destructor runs, a callback could no
    // longer reach this handleUpdate.
    ~QueryListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges>, bool) override
    {
        if (!record)
            return;
        // Keeps exceptions from leaving the callback. The request then stays in the state last
        // saved, as nothing here marks it failed.
        try {
            m_owner.handleRequest(*record);
        } catch (const OvException& e) {
            OV_LOG(OvDiffSyncService::s_plog, 5, L"handleRequest: unhandled exception " << e.getMessage());
        } catch (const std::exception& e) {
            OV_LOG(OvDiffSyncService::s_plog, 5, L"handleRequest: unhandled exception " << utf8ToWide(e.what()));
        }
    }

private:
    OvDiffSyncService& m_owner;
};

OvDiffSyncService& OvDiffSyncService::instance()
{
    static OvDiffSyncService* s_instance = nullptr;
    // Taken on each call, so two threads arriving first cannot both create the service.
    DiffServiceGuard guard(s_diffSyncServiceCreationLock);
    if (!s_instance)
        s_instance = new OvDiffSyncService(); // kept until process exit
    return *s_instance;
}

OvDiffSyncService::OvDiffSyncService()
    : OvConfigListener(L"OvDiffSyncService"), OvLifecycleListener(L"OvDiffSyncService"),
      m_taskManager(std::make_unique<OvThreadTaskManager>(L"OvDiffSyncService", nullptr))
{
    // With one thread, reports are worked off one after another. handleRequest takes no lock of
    // its own, so raising the number needs a fresh look at it.
    m_taskManager->setNumThreads(1);
}

OvDiffSyncService::~OvDiffSyncService()
{
    // The query and its callbacks use the session, so they have to end before it is closed.
    stop();
    if (m_session)
        m_session->close();
}

void OvDiffSyncService::configure(const OvConfigElement& root)
{
    DiffServiceGuard guard(m_lock);
    const OvConfigElement* section = root.getChild(L"diff_sync_service");
    // A missing section or attribute means disabled. The flag is read when start runs; changing it
    // does not stop a service already running.
    m_enabled = section && section->getBoolAttribute(L"enabled", false, false);
}

bool OvDiffSyncService::isEnabled()
{
    DiffServiceGuard guard(m_lock);
    return m_enabled;
}

void OvDiffSyncService::start()
{
    DiffServiceGuard guard(m_lock);
    if (!m_enabled) {
        OV_LOG(s_plog, 7, L"not enabled");
        return;
    }
    // A second start would otherwise replace the session, listener and query under callbacks in
    // flight.
    if (m_running)
        return;
    OV_LOG(s_plog, 6, L"answering differential sync requests");
    // The order matters: the session is built on the task manager, the listener and query on the
    // session, and the query is opened last because reports may arrive from then on.
    m_taskManager->start();
    m_token.setUserId(0);
    // With this role the session is not held to one account, so the bucket comparison in
    // loadTarget and the keyBelongsTo checks are what keep a request within its own.
    m_token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    m_token.setAgentName(L"OvDiffSyncService");
    m_session = std::make_unique<OvDatastoreSession>(m_taskManager.get());
    m_session->open(m_token);
    m_listener = std::make_unique<QueryListener>(*this, m_session.get());
    m_query = std::make_unique<OvQuery>(m_session.get());
    m_query->setName(L"OvDiffSyncService Query");
    // The qualified call picks OvObject's version of getObjectType, on a temporary request made
    // only to supply the type.
    m_query->addTypeTestSpec(OvDiffSyncRequest().OvObject::getObjectType(), nullptr, -1, 0);
    m_query->setPath(OvPath(L"/"));
    m_query->open(m_listener.get(), OvQuery::NOTIFY_LIVE, false);
    m_running = true;
}

void OvDiffSyncService::stop()
{
    {
        DiffServiceGuard guard(m_lock);
        if (!m_running)
            return;
        // Cleared before the lock is released, so a second stop, such as the one from the
        // destructor, returns early instead of closing the query again.
        m_running = false;
    }
    // Without the lock: closing waits for the callbacks in flight.
    if (m_query)
        m_query->close();
    // Comes after the query is closed, so that callbacks still in flight have a thread to finish
    // on.
    m_taskManager->stop();
}

void OvDiffSyncService::handleRequest(const OvRecord& reported)
{
    OvPath path;
    reported.getPathField("p", path);
    // The report may have waited behind this service's own answer to an
    // earlier one: the stored record decides.
    std::unique_ptr<OvRecord> current;
    // Example: two reports of one SIGNATURE_PENDING request are queued. The first is answered and
    // saved as DELTA_PENDING; the second then reads DELTA_PENDING here and builds no second
    // signature. A record that is deleted or cannot be read is dropped without a save.
    if (m_session->getRecord(current, path) != OvVolume::VOL_STATUS_OK || !current ||
        OvDatastoreObject::getRecordDeleted(*current))
        return;
    std::unique_ptr<OvDatastoreObject> object;
    try {
        object = OvDatastoreObject::instantiate(*current);
    } catch (const OvException& e) {
        // There is no object to set a state on, so the failure is written into the raw record.
        failUnreadable(*current, L"the request does not load: " + e.getMessage());
        return;
    }
    auto* request = dynamic_cast<OvDiffSyncRequest*>(object.get());
    if (!request)
        return;
    OvString reason;
    switch (request->getState()) {
    case OvDiffSyncRequest::SIGNATURE_PENDING:
        // Checked before any storage is touched; loadTarget relies on both being set.
        if (request->getTarget().isEmpty() || request->getTargetKey().empty())
            saveState(*request, OvDiffSyncRequest::FAILED, L"the request names no target");
        else if (storeSignature(*request, reason))
            saveState(*request, OvDiffSyncRequest::DELTA_PENDING, OvString());
        else
            saveState(*request, OvDiffSyncRequest::FAILED, reason);
        break;
    case OvDiffSyncRequest::PATCH_PENDING: {
        // Without a delta the state is left alone and nothing is saved, so the request simply
        // waits in PATCH_PENDING.
        const OvFileInfo* delta = request->getFileInfo(OvDiffSyncRequest::kDeltaKey);
        // The delta's own upload reports the request again once it is here.
        if (!delta || !delta->isPresentOnServer()) {
            OV_LOG(s_plog, 8, L"request at " << path << L": delta not on the server yet");
            break;
        }
        if (request->getTarget().isEmpty() || request->getTargetKey().empty())
            saveState(*request, OvDiffSyncRequest::FAILED, L"the request names no target");
        else if (applyDelta(*request, reason))
            saveState(*request, OvDiffSyncRequest::COMPLETED, OvString());
        else
            saveState(*request, OvDiffSyncRequest::FAILED, reason);
        break;
    }
    // Nothing to do and nothing to save. The service's own saves can be reported back to it, and
    // ending here keeps them from causing further saves. No code here moves a request out of
    // DELTA_PENDING; that step belongs to the requesting side.
    case OvDiffSyncRequest::UNINITIALIZED:
    case OvDiffSyncRequest::DELTA_PENDING:
    case OvDiffSyncRequest::COMPLETED:
    case OvDiffSyncRequest::FAILED:
        break;
    default:
        saveState(*request, OvDiffSyncRequest::FAILED, L"state " + std::to_wstring(request->getState()) +
                                                           L" is out of range");
        break;
    }
}

// Fills group, version and previous on success, or reason on failure. The two pointers refer to
// entries inside group, so the caller must keep group alive while using them; applyDelta changes
// version and then saves group.
bool OvDiffSyncService::loadTarget(const OvDiffSyncRequest& request, std::unique_ptr<OvFileGroup>& group,
                                   OvFileInfo*& version, OvFileInfo*& previous, OvString& reason)
{
    const OvString target = request.getTarget().getPath() + L":" + request.getTargetKey();
    // The request was saved with its owner's rights, but this role reads and
    // writes as the service: a target outside the request's own bucket would
    // let one account read signatures of, and patch, another's content.
    if (OvDsId(request.getTarget()).getBucket() != request.getBucket()) {
        reason = L"the target " + target + L" is outside the request's account";
        return false;
    }
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session->getObject(object, request.getTarget());
    // If the object is of another type the cast gives null and object still frees it. If it is a
    // file group, ownership passes to group, and release keeps it from being deleted twice.
    group.reset(dynamic_cast<OvFileGroup*>(object.get()));
    if (group)
        object.release();
    if (status != OvVolume::VOL_STATUS_OK || !group) {
        reason = L"target file group " + request.getTarget().getPath() + L" not found (status " +
                 std::to_wstring(status) + L")";
        return false;
    }
    version = group->getFileInfo(request.getTargetKey());
    if (!version) {
        reason = L"target version " + target + L" not found";
        return false;
    }
    const OvString previousKey = version->getPreviousKey();
    // An empty key means the version has no predecessor. That is a failure here, since both
    // signature and patch need the older bytes as their basis.
    previous = previousKey.empty() ? nullptr : group->getFileInfo(previousKey);
    // The previous version's key is text of the target's record: its bytes
    // are read only from the request's own account.
    if (!previous || !previous->isPresentOnServer() || previous->getStorageKey().empty() ||
        !OvStorageManager::instance().keyBelongsTo(previous->getStorageKey(), request.getBucket())) {
        reason = L"the version before " + target + L" is not on the server";
        return false;
    }
    return true;
}

// Builds the signature from the previous version's content and attaches it to the request in
// memory only. The caller's saveState writes the attachment and the new state in one save.
bool OvDiffSyncService::storeSignature(OvDiffSyncRequest& request, OvString& reason)
{
    std::unique_ptr<OvFileGroup> group;
    OvFileInfo* version = nullptr;
    OvFileInfo* previous = nullptr;
    if (!loadTarget(request, group, version, previous, reason))
        return false;
    const OvPath requestPath(request.getPath());
    OvString key;
    OvString storageClass;
    OvStorageManager& storage = OvStorageManager::instance();
    // Reserves the place first and returns zero on success. From there on, each failure has to
    // pass the discard at the end.
    const int created = storage.createStorageKey(nullptr, request, OvDiffSyncRequest::kSignatureKey, m_session.get(),
                                                 key, storageClass,
                                                 OvFileGroup::makeFileInfoPath(requestPath,
                                                                               OvDiffSyncRequest::kSignatureKey),
                                                 nullptr);
    if (created != 0) {
        reason = L"no storage for the signature (status " + std::to_wstring(created) + L")";
        return false;
    }
    bool stored = false;
    try {
        // Declared inside the try block so that both streams are closed before discardStoredFile
        // removes the key.
        DiffServiceStream basis;
        DiffServiceStream signature;
        if (openStoredStream(previous->getStorageKey(), OvString(), false, basis, reason) &&
            openStoredStream(key, storageClass, true, signature, reason)) {
            rs_stats_t stats;
            // Block and strong sum lengths of librsync's choice for the
            // basis's size.
            const rs_result result = rs_sig_file(basis.file, signature.file, 0, 0, RS_BLAKE2_SIG_MAGIC, &stats);
            // stdio may still hold the last bytes in its buffer. They must reach the descriptor
            // before commit, or the stored signature could be cut short.
            const bool closed = signature.closeFile();
            if (result != RS_DONE)
                reason = L"the signature does not build: " + rsyncText(result);
            else if (!closed || !signature.txn->commit())
                reason = L"the signature could not be written";
            else
                stored = true;
        }
        if (stored) {
            // Attached only after the commit, so the request does not name a signature that was
            // never written.
            OvFileInfo info;
            info.linkToFile(key, storageClass, OvMediaType());
            info.setPresentOnServer(true);
            request.addGlobalFile(OvDiffSyncRequest::kSignatureKey, info);
        }
    } catch (const OvException& e) {
        reason = L"the signature does not build: " + e.getMessage();
        stored = false;
    }
    if (!stored) {
        discardStoredFile(key);
    }
    return stored;
}

// Rebuilds the target version from the previous one and the delta, and saves the file group only
// once the result matches the expected hash. True means the target's content is stored, whether
// patched now or found already there.
bool OvDiffSyncService::applyDelta(OvDiffSyncRequest& request, OvString& reason)
{
    std::unique_ptr<OvFileGroup> group;
    OvFileInfo* version = nullptr;
    OvFileInfo* previous = nullptr;
    if (!loadTarget(request, group, version, previous, reason))
        return false;
    const OvFileHash* expected = version->getFileHashEx();
    // Makes a repeated request harmless, for instance when an earlier run saved the group but not
    // the request's new state. It then completes without a second patch.
    if (diffTargetStored(*version, expected, request.getBucket()))
        return true;
    // A version without a hash can pass the size check above, but it cannot be patched, as a wrong
    // result would go unnoticed.
    if (!expected) {
        reason = L"the target version carries no hash to check the patch against";
        return false;
    }
    const OvFileInfo* delta = request.getFileInfo(OvDiffSyncRequest::kDeltaKey);
    // handleRequest has checked only that the delta is marked present. Its storage key is text in
    // the request's record, so the account is checked before the bytes are read.
    if (!delta || !OvStorageManager::instance().keyBelongsTo(delta->getStorageKey(), request.getBucket())) {
        reason = L"the delta of the request is not on the server";
        return false;
    }
    const OvPath targetPath = request.getTarget();
    const OvString targetKey = request.getTargetKey();
    OvStorageManager& storage = OvStorageManager::instance();
    OvString key;
    OvString storageClass;
    // The key is made for the file group and the target's key, not for the request, because the
    // content will belong to the target.
    const int created = storage.createStorageKey(nullptr, *group, targetKey, m_session.get(), key, storageClass,
                                                 OvFileGroup::makeFileInfoPath(targetPath, targetKey), nullptr);
    if (created != 0) {
        reason = L"no storage for the patched content (status " + std::to_wstring(created) + L")";
        return false;
    }
    bool patched = false;
    try {
        DiffServiceStream basis;
        DiffServiceStream deltaIn;
        DiffServiceStream output;
        if (openStoredStream(previous->getStorageKey(), OvString(), false, basis, reason) &&
            openStoredStream(delta->getStorageKey(), OvString(), false, deltaIn, reason) &&
            openStoredStream(key, storageClass, true, output, reason)) {
            rs_stats_t stats;
            const rs_result result = rs_patch_file(basis.file, deltaIn.file, output.file, &stats);
            // Same order as for the signature: flush and close, then commit, then read the file
            // back.
            const bool closed = output.closeFile();
            if (result != RS_DONE)
                reason = L"the patch failed: " + rsyncText(result);
            else if (!closed || !output.txn->commit())
                reason = L"the patched content could not be written";
            else
                patched = true;
        }
        if (patched) {
            // RS_DONE does not prove the content right: a delta carries copy ranges and literal
            // bytes, so one made against another basis can apply without an error. Hashing the
            // committed file catches that.
            const std::unique_ptr<OvFileHash> actual = OvFileHashTask::hashStoredFile(key);
            if (!actual || actual->getData() != expected->getData()) {
                reason = L"the patched content does not match the hash of " + targetPath.getPath() + L":" +
                         targetKey;
                patched = false;
            }
        }
        if (patched) {
            // The version is touched only after the hash matched. If the save fails, these changes
            // vanish with the local group, and the new file is discarded below.
            version->setStorageKey(key);
            version->setStorageClass(storageClass);
            version->setLocalSize(storage.getFileSize(key));
            version->setHaveLocalCopy(true);
            version->setPresentOnServer(true);
            const int32_t saved = m_session->saveObject(*group, 0);
            if (saved != OvVolume::VOL_STATUS_OK) {
                reason = L"saving " + targetPath.getPath() + L" failed with status " + std::to_wstring(saved);
                patched = false;
            }
        }
    } catch (const OvException& e) {
        reason = L"the patch failed: " + e.getMessage();
        patched = false;
    }
    if (!patched) {
        discardStoredFile(key);
    }
    return patched;
}

// Saves the whole request, including a signature just attached. The reason goes to the log only;
// the stored record shows just the state. handleRequest ignores the result, so after a failed save
// the request keeps its old stored state.
bool OvDiffSyncService::saveState(OvDiffSyncRequest& request, uint32_t state, const OvString& reason)
{
    const OvPath path(request.getPath());
    if (state == OvDiffSyncRequest::FAILED)
        OV_LOG(s_plog, 5, L"request at " << path << L" failed: " << reason);
    else
        OV_LOG(s_plog, 6, L"request at " << path << L" moves to state " << state);
    request.setState(state);
    const int32_t status = m_session->saveObject(request, 0);
    if (status != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"saving the request at " << path << L" failed with status " << status);
        return false;
    }
    return true;
}

// Marks a request failed when its record cannot be turned into an object, working on the record's
// fields directly.
void OvDiffSyncService::failUnreadable(const OvRecord& record, const OvString& reason)
{
    uint32_t state = 0;
    record.getUIntField("state", state);
    // Finished requests are left as they are. Without this, the FAILED record saved below could be
    // reported, fail to load and be saved again without end.
    if (state == OvDiffSyncRequest::FAILED || state == OvDiffSyncRequest::COMPLETED)
        return;
    OvPath path;
    record.getPathField("p", path);
    OV_LOG(s_plog, 5, L"request at " << path << L" failed: " << reason);
    // Works on a copy because the caller's record is const. Only the state field is changed, so
    // the rest of the unreadable request is kept.
    OvRecord failed(record);
    failed.setUIntField("state", OvDiffSyncRequest::FAILED);
    const int32_t status = m_session->saveRecord(failed, 0);
    if (status != OvVolume::VOL_STATUS_OK)
        OV_LOG(s_plog, 5, L"saving the request at " << path << L" failed with status " << status);
}
