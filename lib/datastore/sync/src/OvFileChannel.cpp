/*
 * Moves stored file versions over a message connection: it answers GetFile requests with bytes
 * from storage and downloads versions the local side lacks. Handlers on the connection's thread
 * queue tasks on the channel's task group, and those tasks do the blocking lookups, storage calls
 * and saves. A download marks its version in m_received, requests the bytes its storage file still
 * lacks, and ends in notifyDownloadTransferComplete, which checks, syncs and saves before telling
 * the download listener. m_lock covers the marks and the open and close counters. A close leaves
 * its waiting to a deferred teardown, and an opening that comes meanwhile keeps its session and
 * tasks back until that teardown has ended.
 */
#include "OvFileChannel.h"

#include <functional>
#include <string>
#include <utility>

#include <ace/Guard_T.h>

#include "OvAuditDump.h"
#include "OvConnection.h"
#include "OvDatastoreSession.h"
#include "OvDownloadListener.h"
#include "OvDownloadReceiver.h"
#include "OvDsId.h"
#include "OvFileChanStatus.h"
#include "OvFileChannelConfig.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileHashTask.h"
#include "OvFileMsg.h"
#include "OvMerkleTreeFileHash.h"
#include "OvReceivedHash.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvMessageHeader.h"
#include "OvObjectFactory.h"
#include "OvPayloadFeed.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvProtoChannelBase.h"
#include "OvRequestHandlerT.h"
#include "OvSHA1FileHash.h"
#include "OvStorageException.h"
#include "OvStorageManager.h"
#include "OvStorageProvider.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvURLHandle.h"
#include "OvUtf8.h"
#include "OvVolume.h"

OvLogger* OvFileChannel::s_plog = ovGetLogger(L"datastore.file.channel");

namespace {
OvObjectFactoryT<OvFileChannel> s_fileChannelFactory(L"OvFileChannel", L"OvMessageChannel");

using FileChannelGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

constexpr int32_t kInitiatePriority = 2;
constexpr int32_t kWorkPriority = 0;
// Payload steps a download from a storage that waits on a peer reads ahead
// of the connection.
constexpr uint32_t kReadAheadSteps = 4;

// One unit of the channel's work on its task group.
class OvFileChannelTask : public OvTask {
public:
    OvFileChannelTask(int32_t priority, std::function<void()> work) : OvTask(priority), m_work(std::move(work)) {}
    void execute() override { m_work(); }

private:
    // The closure owns what it captures, so a request captured as a shared pointer lives as long
    // as this task does.
    std::function<void()> m_work;
};

// Asks for one version; owns its group until it runs.
class OvInitiateDownloadTask : public OvTask {
public:
    OvInitiateDownloadTask(OvFileChannel* channel, std::unique_ptr<OvFileGroup> group, const OvString& fileKey)
        : OvTask(kInitiatePriority), m_channel(channel), m_group(std::move(group)), m_fileKey(fileKey)
    {
    }
    // Moves the group out, so the task can run only once; a second run would pass a null group,
    // which sendDownloadRequest dereferences in its first statement.
    void execute() override { m_channel->sendDownloadRequest(m_fileKey, std::move(m_group)); }

private:
    // Not owned. The channel's destructor waits for the group's tasks before the channel's members
    // go, so the pointer holds while the task runs.
    OvFileChannel* m_channel;
    std::unique_ptr<OvFileGroup> m_group;
    OvString m_fileKey;
};

// Records a finished or cut-short transfer; owns its group until it runs.
class OvDownloadCompletionTask : public OvTask {
public:
    OvDownloadCompletionTask(OvFileChannel* channel, std::unique_ptr<OvFileGroup> group, const OvString& fileKey,
                             int64_t offset, int64_t count, bool interrupted, std::unique_ptr<OvReceivedHash> received)
        : OvTask(kWorkPriority), m_channel(channel), m_group(std::move(group)), m_fileKey(fileKey), m_offset(offset),
          m_count(count), m_interrupted(interrupted), m_received(std::move(received))
    {
    }
    void execute() override
    {
        m_channel->notifyDownloadTransferComplete(std::move(m_group), m_fileKey, m_offset, m_count, m_interrupted,
                                                  std::move(m_received));
    }

private:
    OvFileChannel* m_channel;
    std::unique_ptr<OvFileGroup> m_group;
    OvString m_fileKey;
    // Where the transfer started, with m_count as the bytes that arrived. Their sum becomes the
    // version's local size: offset 400 and count 600 record 1000.
    int64_t m_offset;
    int64_t m_count;
    // Matters only when the version is still incomplete after the transfer: then it decides
    // whether the listener hears of a failure.
    bool m_interrupted;
    std::unique_ptr<OvReceivedHash> m_received;
};

// The token of the initiating end, which logged in for itself: no user of
// its own, superuser rights on its own datastore.
OvAuthToken fileChannelToken()
{
    OvAuthToken token;
    token.setAgentName(L"fileChannel");
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    return token;
}

// RFC 3986 unreserved characters stay; every other UTF-8 byte is "%XX".
OvString escapeParameterValue(const OvString& value)
{
    static const char* const kHex = "0123456789ABCDEF";
    OvString escaped;
    // The unsigned type matters: as a signed char, a byte from 0x80 up could be negative and c >>
    // 4 would index outside kHex. The character U+00E9 arrives as the bytes C3 A9 and leaves as
    // "%C3%A9"; a space leaves as "%20".
    for (const unsigned char c : wideStringToUtf8(value)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            escaped += static_cast<wchar_t>(c);
        } else {
            escaped += L'%';
            escaped += static_cast<wchar_t>(kHex[c >> 4]);
            escaped += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    return escaped;
}
} // namespace

// Passes a GetFile request and its header on to the channel, which only queues work for it, so the
// thread that delivers messages is not held up by a group lookup or a storage read.
class OvGetFileRequestHdlr : public OvRequestHandlerT<OvFileChannel, OvFileMsg> {
public:
    explicit OvGetFileRequestHdlr(OvFileChannel* channel) : OvRequestHandlerT(L"GetFile", channel) {}
    void handle(const OvMessageHeader& header, std::unique_ptr<OvFileMsg> request, OvConnection&) override
    {
        m_channel->handleGetFileRequest(header, std::move(request));
    }
};

class OvPushFileRequestHdlr : public OvRequestHandlerT<OvFileChannel, OvFileMsg> {
public:
    explicit OvPushFileRequestHdlr(OvFileChannel* channel) : OvRequestHandlerT(L"PushFile", channel) {}
    void handle(const OvMessageHeader& header, std::unique_ptr<OvFileMsg> request, OvConnection&) override
    {
        m_channel->queuePushFileRequest(header, std::move(request));
    }
};

// The connection's send progress of file payloads, delivered on the
// channel's task group.
class OvFileProgressListener : public OvPlatformEventListener {
public:
    OvFileProgressListener(OvFileChannel* channel, OvTaskGroup* group)
        : OvPlatformEventListener(group), m_channel(channel)
    {
        // Attached from construction on. handleClose detaches it and a later handleOpened attaches
        // it again, so the first opening calls attach on a listener that is already attached.
        attach();
    }
    // Detaches while this class's part still exists; left to the base destructor, an event could
    // arrive after the handleEvent override is gone.
    ~OvFileProgressListener() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* event) override { return dynamic_cast<OvFileProgressEvent*>(event) != nullptr; }
    void handleEvent(OvPlatformEvent* event) override
    {
        if (auto* progress = dynamic_cast<OvFileProgressEvent*>(event))
            m_channel->notifyTransferProgress(*progress);
    }

private:
    OvFileChannel* m_channel;
};

// The progress flag marks the client's end. Such a channel gets the progress listener, answers
// GetFile from its own uploads and reports leftover marks as failed downloads when it is torn
// down; a serving channel does none of these.
OvFileChannel::OvFileChannel(bool progress)
    : m_progress(progress), m_getFileHandler(std::make_unique<OvGetFileRequestHdlr>(this)),
      m_pushFileHandler(std::make_unique<OvPushFileRequestHdlr>(this)),
      m_taskGroup(std::make_unique<OvTaskGroup>(nullptr, true, true))
{
    // The base gets plain pointers; the unique_ptr members keep ownership of both handlers.
    initRequestHandler(m_getFileHandler.get());
    initRequestHandler(m_pushFileHandler.get());
    if (m_progress)
        m_progressListener = std::make_unique<OvFileProgressListener>(this, m_taskGroup.get());
}

OvFileChannel::~OvFileChannel()
{
    // The base destructor no longer reaches this class's handleClose.
    close(nullptr, false);
    // Deferred teardowns run finishClose on this object, so they have to end before
    // releasePendingWork stops the task group and the members are destroyed.
    awaitTeardowns();
    releasePendingWork();
}

void OvFileChannel::handleOpened(OvConnection& connection)
{
    // A close may come on another thread while the opening is delivered.
    // The opening counts only when no close has run since it began, and
    // both decide about the progress listener under the channel's lock:
    // either the close comes after the attach and detaches it, or the
    // opening sees the close and leaves the channel closed.
    uint64_t closes = 0;
    {
        FileChannelGuard guard(m_lock);
        closes = m_closeCount;
    }
    if (getState() == CHANSTATE_CLOSED)
        return;
    {
        FileChannelGuard guard(m_lock);
        // If the snapshot read 3 and a close on another thread has since made the counter 4, the
        // opening returns here with m_closed still true, no session opened and the group not
        // started by it.
        if (m_closeCount != closes) {
            OV_LOG(s_plog, 8, L"handleOpened: closed while opening");
            return;
        }
        OvProtoChannelBase* proto = connection.getProtoChannel();
        // The accepting end holds the identity the peer logged in with; the
        // initiating end has logged in for itself.
        const OvAuthToken token = proto && !proto->isInitiator() ? proto->getAuthToken() : fileChannelToken();
        m_userId = token.getUserId();
        m_closed = false;
        // Holds a reference to the connection until handleClose moves it into the deferred
        // teardown.
        m_openedOn = OvConnectionRef(&connection);
        if (m_closesPending > 0) {
            // Opened again before the last close's teardown ran: that
            // teardown still closes the sessions, so the new one is opened
            // when it has ended.
            m_reopenToken = std::make_unique<OvAuthToken>(token);
        } else {
            openUserSession(token);
        }
        // Started under the lock, so that the isStarted test in handleClose sees either an opening
        // that got this far or none at all.
        m_taskGroup->start();
        if (m_progressListener)
            m_progressListener->attach();
    }
    OvMessageChannel::handleOpened(connection);
}

// Called with m_lock held. The assignment destroys the previous session, and running tasks may
// hold a plain pointer to it; that is why an opening during a pending teardown stores
// m_reopenToken instead of calling this.
void OvFileChannel::openUserSession(const OvAuthToken& token)
{
    m_userSession = std::make_unique<OvDatastoreSession>(static_cast<OvTaskManager*>(nullptr));
    m_userSession->open(token);
}

// Does only the quick half of a close: it detaches the progress listener, marks the channel closed
// and counts the close. Waiting for tasks and releasing state is left to finishClose, unless the
// group was never started and there is nothing to wait for.
void OvFileChannel::handleClose()
{
    // Declared outside the locked block, so that if the connection's last reference goes with it,
    // that happens after m_lock has been let go.
    OvConnectionRef hold;
    {
        FileChannelGuard guard(m_lock);
        OV_LOG(s_plog, 8, L"handleClose ()");
        // No more progress deliveries onto the group; under the lock, so
        // that an opening on another thread attaches before this or not at
        // all.
        if (m_progressListener)
            m_progressListener->detach();
        // Only ever grows, which lets handleOpened detect a close by comparing two readings even
        // if that close has already finished its teardown.
        ++m_closeCount;
        m_closed = true;
        hold = std::move(m_openedOn);
        if (!m_taskGroup->isStarted()) {
            // Never opened: no task can be running.
            guard.release();
            // The guard is let go first because releaseState may call the download listener, which
            // should not run inside this lock scope.
            releaseState();
            return;
        }
        // Counts closes whose finishClose has not ended yet. Unlike m_closeCount it returns to
        // zero, and handleOpened and queueTask read it to learn whether they have to wait.
        ++m_closesPending;
    }
    // The close may run on an event-loop thread while a task does a
    // blocking lookup or save: the wait for that task, and what comes after
    // it, run on a task thread.
    deferTeardown(std::move(hold), [this] { finishClose(); });
}

void OvFileChannel::finishClose()
{
    // The receivers the close discarded have queued the record of their
    // partial downloads, which run before the state goes.
    m_taskGroup->waitForAllTasks();
    releaseState();
    std::vector<std::unique_ptr<OvTask>> held;
    {
        FileChannelGuard guard(m_lock);
        // With two closes outstanding, the first teardown takes the counter from 2 to 1 and
        // leaves; the second reaches 0, opens the kept session and queues the held tasks. Opening
        // the session at 1 would let the remaining teardown close it again.
        if (--m_closesPending > 0)
            return;
        if (m_reopenToken) {
            openUserSession(*m_reopenToken);
            m_reopenToken.reset();
        }
        // The held tasks follow the new session, which they need, and keep the order they were
        // queued in. Because the lock is still held, queueTask cannot put a newer task ahead of
        // them.
        held.swap(m_heldTasks);
        for (auto& task : held)
            m_taskGroup->addTask(task.release());
    }
}

// The last clean-up, for the destructor. It drains the group like finishClose, but then also stops
// it and discards held tasks instead of queueing them.
void OvFileChannel::releasePendingWork()
{
    {
        FileChannelGuard guard(m_lock);
        if (m_progressListener)
            m_progressListener->detach();
    }
    // Without the lock: a running task may need it to finish.
    m_taskGroup->waitForAllTasks();
    m_taskGroup->stop();
    releaseState();
    FileChannelGuard guard(m_lock);
    // Tasks held for a reopening are destroyed without running, together with the file groups they
    // own.
    m_heldTasks.clear();
}

// Runs at the end of a close and once more from the destructor, so it has to bear repetition: the
// second run finds m_received empty and reports nothing twice.
void OvFileChannel::releaseState()
{
    std::set<OvString> left;
    {
        FileChannelGuard guard(m_lock);
        // Taking the whole set out under the lock lets the loop below call the listener without
        // holding it, and leaves no mark behind that could block a download after a reopening.
        left.swap(m_received);
        // Pushes this channel was receiving can be pushed again elsewhere.
        releasePushes(left);
        // The pushes under way end with the channel; the sync manager hears
        // of the lost channel through its own listener.
        m_uploads.clear();
        m_uploadKeys.clear();
    }
    // Versions marked but never handed to a receiver: on the client these
    // are downloads; a serving channel's marks are pushes it was receiving,
    // which the client pushes again.
    for (const OvString& entry : m_progress ? left : std::set<OvString>()) {
        OvPath groupPath;
        OvString fileKey;
        // An entry that cannot be split back into a group path and a file key gives the listener
        // nothing to name, so it is passed over.
        if (!OvFileGroup::splitFileInfoPath(entry, groupPath, fileKey))
            continue;
        OV_LOG(s_plog, 6, L"handleClose: generating download failure notification for " << groupPath << L":"
                                                                                   << fileKey);
        // Only the text of the mark is left here, not the group, hence the form that takes a path
        // and a key.
        if (OvDownloadListener* listener = OvDownloadListener::get())
            listener->notifyDownloadFailed(groupPath, fileKey);
    }
    FileChannelGuard guard(m_lock);
    // The session is closed but not destroyed: m_userSession stays non-null until openUserSession
    // replaces it, so a null test on it does not tell whether the channel is open.
    if (m_userSession)
        m_userSession->close();
    if (m_superuserSession)
        m_superuserSession->close();
}

// Returns before anything is sent. Failures and completion reach the caller later through
// OvDownloadListener, from a task.
void OvFileChannel::initiateDownload(std::unique_ptr<OvFileGroup> group, const OvString& fileKey)
{
    queueTask(new OvInitiateDownloadTask(this, std::move(group), fileKey));
}

void OvFileChannel::connect(const OvServerAddr& server, OvChannelStatusListener* listener)
{
    // Registered before the connect starts, so that the listener does not miss status changes the
    // connect itself causes.
    if (listener)
        registerStatusListener(listener);
    OvMessageChannel::connect(server, false, false, 0);
}

void OvFileChannel::removeStatusListener(OvChannelStatusListener* listener)
{
    OvMessageChannel::removeStatusListener(listener);
}

bool OvFileChannel::close()
{
    // Asked before the close, since afterwards it would no longer tell whether there was a
    // connection to end. The result is that earlier state, not whether the close succeeded.
    const bool connected = static_cast<bool>(getConnection());
    close(nullptr, true);
    return connected;
}

// Takes ownership of the task in every case. An open channel with no teardown pending queues it; a
// reopened one holds it until the old teardown ends; a closed one whose teardown is done deletes
// it.
void OvFileChannel::queueTask(OvTask* task)
{
    FileChannelGuard guard(m_lock);
    if (!m_closed && m_closesPending > 0) {
        // Opened again: the work of the new opening waits for the old
        // close's teardown, which would otherwise release its state.
        m_heldTasks.emplace_back(task);
        return;
    }
    if (m_closed && m_closesPending == 0) {
        // Closed, and its state released: nothing would report what the
        // task marks or sends.
        OV_LOG(s_plog, 8, logPrefix() << L"channel closed; task dropped");
        delete task;
        return;
    }
    // Also reached while the channel is closed and a teardown is still pending. That lets the
    // record of a transfer the close cut short be queued, to be saved while the session is still
    // open.
    m_taskGroup->addTask(task);
}

uint32_t OvFileChannel::getUserId()
{
    FileChannelGuard guard(m_lock);
    return m_userId;
}

// Takes m_lock through getUserId. Callers such as markReceiving and reconcileLocalSize already
// hold it, which works only because the mutex is recursive.
OvString OvFileChannel::logPrefix() { return L"UserId:" + std::to_wstring(getUserId()) + L", "; }

// Tests and sets in one step: true means this call placed the mark and its caller now has to see
// that it is cleared; false means another transfer of the same version has it.
bool OvFileChannel::markReceiving(const OvPath& groupPath, const OvString& fileKey)
{
    FileChannelGuard guard(m_lock);
    if (m_received.insert(OvFileGroup::makeFileInfoPath(groupPath, fileKey)).second)
        return true;
    OV_LOG(s_plog, 8, logPrefix() << L"File receive in progress, ignoring duplicate - " << groupPath << L":" << fileKey);
    return false;
}

// Clearing a mark that is not there does nothing. This happens in normal use: the path for a
// version already complete clears it in sendDownloadRequest and again in
// notifyDownloadTransferComplete.
void OvFileChannel::clearReceiving(const OvPath& groupPath, const OvString& fileKey)
{
    FileChannelGuard guard(m_lock);
    m_received.erase(OvFileGroup::makeFileInfoPath(groupPath, fileKey));
}

// The answer may be out of date as soon as the lock is dropped; code that wants to start a receive
// must go by markReceiving instead.
bool OvFileChannel::isReceiving(const OvPath& groupPath, const OvString& fileKey)
{
    FileChannelGuard guard(m_lock);
    return m_received.count(OvFileGroup::makeFileInfoPath(groupPath, fileKey)) != 0;
}

// Sets the recorded local size to what storage really holds and returns the range still to fetch.
// With a total of 1000, a record of 300 and a stored file of 400 bytes, the record becomes 400 and
// the range is offset 400, count 600.
OvFileChannel::Range OvFileChannel::reconcileLocalSize(OvFileInfo& info, const OvPath& groupPath,
                                                       const OvString& fileKey)
{
    FileChannelGuard guard(m_lock);
    const OvString prefix = logPrefix();
    const OvString storageKey = info.getStorageKey();
    // Stays -1 when the version has no storage key; a key whose file does not exist counts as 0
    // bytes instead.
    int64_t actual = -1;
    if (storageKey.empty()) {
        OV_LOG(s_plog, 6, prefix << L"reconcileLocalSize: no storage key available");
    } else {
        OvStorageManager& storage = OvStorageManager::instance();
        OV_LOG(s_plog, 6, prefix << L"reconcileLocalSize: retrieving size of file at " << storageKey);
        if (storage.exists(storageKey)) {
            actual = storage.getFileSize(storageKey);
            OV_LOG(s_plog, 6, prefix << L"reconcileLocalSize: file at " << storageKey << L" has " << actual
                                     << L" previously uploaded bytes");
        } else {
            actual = 0;
        }
    }
    const int64_t recorded = info.getLocalSize();
    if (recorded != actual) {
        if (recorded == -1 && actual == 0)
            OV_LOG(s_plog, 8, L"zeroing uninitialized local size for " << groupPath << L":" << fileKey);
        else
            OV_LOG(s_plog, 6, prefix << L"Recorded local size for " << groupPath << L":" << fileKey << L" "
                                     << recorded << L" does not match actual size " << actual);
        info.setLocalSize(actual);
    }
    if (info.getLocalSize() > info.getTotalSize()) {
        OV_LOG(s_plog, 5, prefix << L"File at " << groupPath << L":" << fileKey << L" @ " << storageKey
                                 << L" reconciled to invalid local size " << info.getLocalSize()
                                 << L", greater than total size " << info.getTotalSize()
                                 << L" - resetting storage key");
        // More bytes than the version has cannot be the start of it. A stored 1200 against a total
        // of 1000 gives up the key and returns offset 0, count 1000, and the empty key makes
        // sendDownloadRequest create a new storage file.
        info.setStorageKey(OvString());
        info.setLocalSize(0);
    }
    Range range;
    // A size of -1, meaning no storage key, must not become a negative offset: for a total of 1000
    // it would also ask for 1001 bytes.
    range.offset = info.getLocalSize() < 0 ? 0 : info.getLocalSize();
    range.count = info.getTotalSize() - range.offset;
    return range;
}

int OvFileChannel::createStorageFile(OvDatastoreSession* session, OvFileGroup& group, const OvString& fileKey,
                                     OvFileInfo& info, const OvFileHash* hash)
{
    // Not under the channel lock: the owner's storage preferences are read
    // through the session and the provider may ask a storage service, both
    // blocking, and the connection's thread takes that lock.
    const OvPath groupPath(group.getPath());
    if (!info.getStorageKey().empty())
        OV_LOG(s_plog, 6, L"createStorageFile(): File " << groupPath << L":" << fileKey << L" already has storage key "
                                                        << info.getStorageKey() << L", but it will be overwritten.");
    OvString key;
    OvString storageClass;
    // The provider the owner's preferences name takes the new file; without
    // preferences, the first registered provider.
    const int status = OvStorageManager::instance().createStorageKey(
        group, fileKey, session, key, storageClass, OvFileGroup::makeFileInfoPath(groupPath, fileKey), hash);
    // The key and class go into the record for both of these results, but the status is returned
    // unchanged, and sendDownloadRequest goes on only with 0.
    if (status == 0 || status == 7) {
        info.setStorageKey(key);
        info.setStorageClass(storageClass);
    }
    return status;
}

// Holds the lock from start to end, so that each size attribute agrees with the entries listed
// after it. A collection that is empty leaves out its element altogether.
void OvFileChannel::dumpState(OvAuditDump& dump)
{
    FileChannelGuard guard(m_lock);
    dump.beginElement(L"filechannel");
    dump.addAttribute(L"pending", m_pending);
    dump.addAttribute(L"committed", m_committed);
    dump.addAttribute(L"listeners", 0);
    if (!m_received.empty()) {
        dump.beginElement(L"received");
        dump.addAttribute(L"size", static_cast<uint64_t>(m_received.size()));
        for (const OvString& path : m_received) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", path);
            dump.endElement();
        }
        dump.endElement();
    }
    if (!m_uploads.empty()) {
        dump.beginElement(L"upload_map");
        dump.addAttribute(L"size", static_cast<uint64_t>(m_uploads.size()));
        for (const auto& entry : m_uploads) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", entry.first);
            // The upload writes its own attributes into the file element that is open at this
            // point, so the call has to stay between beginElement and endElement.
            entry.second->dumpAttributes(dump);
            dump.endElement();
        }
        dump.endElement();
    }
    if (!m_uploadKeys.empty()) {
        dump.beginElement(L"storage_key_map");
        dump.addAttribute(L"size", static_cast<uint64_t>(m_uploadKeys.size()));
        for (const auto& entry : m_uploadKeys) {
            dump.beginElement(L"file");
            dump.addAttribute(L"key", entry.first);
            dump.addAttribute(L"path", entry.second);
            dump.endElement();
        }
        dump.endElement();
    }
    dump.endElement();
}

// --- serving "GetFile" --------------------------------------------------------

void OvFileChannel::handleGetFileRequest(const OvMessageHeader& header, std::unique_ptr<OvFileMsg> request)
{
    OV_LOG(s_plog, m_progress ? 8 : 6, logPrefix() << L"Received GET request for file " << request->getGroupPath()
                                                   << L":" << request->getFileKey() << L", at offset "
                                                   << request->getOffset() << L", requested size "
                                                   << request->getBytesRequested());
    // std::function needs a closure that can be copied, which one holding a unique_ptr is not; a
    // shared pointer carries the request into the task. The header is captured by value, because
    // the caller's reference need not last until the task runs.
    std::shared_ptr<OvFileMsg> held(std::move(request));
    if (m_progress) {
        // A client's channel serves the bytes of its own uploads.
        queueTask(new OvFileChannelTask(kWorkPriority, [this, header, held] { uploadToServer(*held, header); }));
        return;
    }
    queueTask(new OvFileChannelTask(kWorkPriority, [this, header, held] { lookupAndServe(header, *held); }));
}

// Looks the group up through the user session, so the access rights are those of the token
// handleOpened chose. A lookup that fails still gets an error reply, so the requester is not left
// waiting.
void OvFileChannel::lookupAndServe(const OvMessageHeader& header, const OvFileMsg& request)
{
    OvDatastoreSession* session = nullptr;
    {
        // The lock covers only the copying of the pointer: getObject may block, and the
        // connection's thread takes the same lock.
        FileChannelGuard guard(m_lock);
        session = m_userSession.get();
    }
    std::unique_ptr<OvDatastoreObject> object;
    // The starting value also answers for a channel without a session: the peer then gets the
    // temporary error.
    int32_t status = OvVolume::VOL_STATUS_SYSTEM_ERROR;
    if (session) {
        try {
            status = session->getObject(object, request.getGroupPath());
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, logPrefix() << L"File group lookup at " << request.getGroupPath() << L" threw "
                                          << e.getMessage());
            status = OvVolume::VOL_STATUS_SYSTEM_ERROR;
        }
    }
    // A status of OK without an object does not pass; it falls through to the last branch below
    // and is answered as a temporary error.
    if (status == OvVolume::VOL_STATUS_OK && object) {
        serveGetFile(request, object.get(), header);
        return;
    }
    if (status == OvVolume::VOL_STATUS_NOT_FOUND)
        sendGetFileError(L"FileInfo not found", OvFileChanStatus::STATUS_INVALID, header);
    else if (status == OvVolume::VOL_STATUS_PERMISSION_DENIED)
        sendGetFileError(L"access denied", OvFileChanStatus::STATUS_ACCESS_DENIED, header);
    else
        sendGetFileError(L"system error", OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
    OV_LOG(s_plog, 5, logPrefix() << L"File group lookup at " << request.getGroupPath() << L" failed with status "
                                  << status);
}

// Checks the request from the outside in: group, version, local copy, owner of the stored file,
// transform, then byte range. A failed check sends one refusal and returns, so storage is not
// asked for bytes until the checks that apply have passed.
void OvFileChannel::serveGetFile(const OvFileMsg& request, const OvDatastoreObject* object,
                                 const OvMessageHeader& header)
{
    const OvString prefix = logPrefix();
    const OvPath& path = request.getGroupPath();
    const OvString& key = request.getFileKey();
    const auto refuse = [&](const OvString& logged, const OvString& text) {
        // The first text, with paths and numbers, goes only to the log; the peer gets the shorter
        // second one. The lambda cannot end the outer function, so each use is followed by its own
        // return.
        OV_LOG(s_plog, 5, prefix << logged);
        sendGetFileError(text, OvFileChanStatus::STATUS_INVALID, header);
    };
    const auto* group = dynamic_cast<const OvFileGroup*>(object);
    if (!group) {
        refuse(L"invalid file group at " + path.getPath(), L"invalid or corrupt FileGroup");
        return;
    }
    // An empty key would name the group's first version.
    const OvFileInfo* info = key.empty() ? nullptr : const_cast<OvFileGroup*>(group)->getFileInfo(key);
    if (!info) {
        refuse(L"invalid file group key " + key + L" for FileGroup " + path.getPath(), L"invalid group key");
        return;
    }
    // For a downloaded version, notifyDownloadTransferComplete sets this flag only after the hash
    // check and the sync, so one that is still partial is refused here.
    if (!info->haveLocalCopy()) {
        refuse(L"file not available locally: " + path.getPath() + L":" + key, L"file not available");
        return;
    }
    // The key is text of a record that a client may have written: only a
    // stored file of the account that owns the group is ever opened for it.
    if (!OvStorageManager::instance().keyBelongsTo(info->getStorageKey(), OvDsId(group->getPath()).getBucket())) {
        refuse(L"stored file of " + path.getPath() + L":" + key + L" is not the group owner's", L"file not available");
        return;
    }
    const int64_t offset = request.getOffset();
    const int64_t count = request.getBytesRequested();
    const uint32_t transform = request.getTransformType();
    if (transform == OvFileMsg::kTransformTrezzle) {
        if (request.getTransformQuery().empty()) {
            refuse(L"Received Get File request with invalid transform type. type=" + std::to_wstring(transform),
                   L"Invalid transform type for Get File request");
            return;
        }
        // A count of -1 asks for everything up to the end. Paired with offset 0 it names the whole
        // file, the only range a transform request may have.
        if (count != -1 || offset != 0) {
            refuse(L"Received Trezz request with invalid size/offset pair. size=" + std::to_wstring(count) +
                       L", offset=" + std::to_wstring(offset),
                   L"Incompatible size/offset for Trezz request");
            return;
        }
        OV_LOG(s_plog, 7, prefix << L"Received Trezz request for " << path << L":" << key);
        serveTransform(*info, request.getTransformQuery(), header);
        return;
    }
    if (transform != OvFileMsg::kTransformNone) {
        refuse(L"Received Get File request with invalid transform type. type=" + std::to_wstring(transform),
               L"Invalid transform type for Get File request");
        return;
    }
    const int64_t total = info->getTotalSize();
    if (offset == -1) {
        refuse(L"-1 offset requested (not allowed)", L"invalid offset -1");
        return;
    }
    if (offset < 0) {
        refuse(L"negative offset " + std::to_wstring(offset) + L" requested (not allowed)", L"invalid offset");
        return;
    }
    // Total 0 is exempt so that an empty file can be requested at offset 0. An offset of 5 into an
    // empty file passes this test but fails the next one, as 5 is greater than 0. For a total of
    // 1000, offset 999 passes and 1000 is refused.
    if (offset >= total && total != 0) {
        refuse(L"offset " + std::to_wstring(offset) + L" is >= file size " + std::to_wstring(total),
               L"invalid offset");
        return;
    }
    // Compared without forming offset + count, which a peer could overflow.
    const bool countValid = count == -1 ? offset <= total : count >= 0 && count <= total - offset;
    // With a total of 1000 and an offset of 400, a count of 600 is accepted and 601 refused.
    // Negative counts other than -1 are refused too.
    if (!countValid) {
        refuse(L"Requested length/offset invalid: " + std::to_wstring(count) + L"/" + std::to_wstring(offset),
               L"invalid request length/offset");
        return;
    }
    const OvString storageKey = info->getStorageKey();
    // The signed -1 for "up to the end" becomes the largest unsigned value, since the message
    // takes its count unsigned.
    const uint64_t sent = count == -1 ? UINT64_MAX : static_cast<uint64_t>(count);
    OV_LOG(s_plog, 6, prefix << L"Sending file to client: " << storageKey << L" (" << count << L" bytes)");
    try {
        const OvFileChanStatus ok(OvFileChanStatus::STATUS_OK, OvString());
        std::unique_ptr<OvMessage> message =
            makeFileMessage(ok, storageKey, static_cast<uint64_t>(offset), sent, header.m_msgID);
        // Has to come before sendMessage, which takes the message away. Storage that does not wait
        // on a peer is read without this step.
        if (OvStorageManager::instance().keyWaitsOnPeer(storageKey))
            readAhead(*message, storageKey, offset, sent);
        sendMessage(std::move(message), nullptr, true);
    } catch (const OvIoException&) {
        OV_LOG(s_plog, 5, prefix << L"I/O error, could not send file at " << storageKey);
        // The request itself was valid and the trouble is on this side, hence the temporary status
        // rather than the invalid one that refuse sends.
        sendGetFileError(L"system error", OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
    } catch (const OvStorageException&) {
        OV_LOG(s_plog, 5, prefix << L"Storage error, could not send file at " << storageKey);
        sendGetFileError(L"system error", OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
    }
}

// An optional step: each early return leaves the message as it was, still naming its storage key
// and range. Only when a source could be opened does a feed take over the reading.
void OvFileChannel::readAhead(OvMessage& message, const OvString& storageKey, int64_t offset, uint64_t count)
{
    std::unique_ptr<OvURLHandle> source;
    // Made as the connection would make it; without one the connection
    // tries itself and fails the reply as it always has.
    try {
        if (OvStorageManager::instance().createReadTxn(storageKey, static_cast<uint64_t>(offset), source) != 0)
            return;
    } catch (const OvException&) {
        return;
    }
    if (!source)
        return;
    // Stays -1, for not known, both when the caller gave an exact count and when the peek below
    // fails.
    int64_t size = -1;
    if (count == OvConnection::kUnknownSize) {
        // The connection asks the reader for the size it announces; the
        // answer is waited for here. A failed peek fails the reply there.
        try {
            size = source->peekSize();
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, logPrefix() << L"Size of " << storageKey << L" not known: " << e.getMessage());
        }
    }
    auto feed = std::make_shared<OvPayloadFeed>(std::move(source), count, size, OvConnection::kFileChunkSize,
                                                kReadAheadSteps);
    // The message gets its reader before the feed starts. The feed is held by a shared pointer
    // because its work goes on after this function has returned.
    message.setFileSource(feed->reader());
    OvPayloadFeed::start(feed);
}

void OvFileChannel::sendGetFileError(const OvString& text, uint32_t code, const OvMessageHeader& header)
{
    // The reply carries the request's message id and the response flag, which is how the requester
    // matches the refusal to the request it sent.
    const OvFileChanStatus status(code, text);
    sendMessage(makeMessage(status, L"GetFile", OvMessageHeader::kFlagResponse, header.m_msgID), nullptr, true);
}

OvString OvFileChannel::assembleTRZUrl(const OvString& baseUrl, const OvString& storageKey, const OvString& query)
{
    // Escaping both values keeps a "&" or "=" inside them from being read as part of the query's
    // structure. Key "a/b" and query "w=2" give "?sk=a%2Fb&q=w%3D2". The base must not already
    // contain a query of its own.
    return baseUrl + L"?sk=" + escapeParameterValue(storageKey) + L"&q=" + escapeParameterValue(query);
}

// --- downloads ---------------------------------------------------------------

void OvFileChannel::sendDownloadRequest(const OvString& fileKey, std::unique_ptr<OvFileGroup> group)
{
    // Copied out at the start because the group is moved into a report or the receiver further
    // down, while the path is still needed.
    const OvPath groupPath(group->getPath());
    // A second transfer would write the same storage file at the same time;
    // the first one's outcome answers both.
    if (!markReceiving(groupPath, fileKey))
        return;
    OvFileInfo* info = fileKey.empty() ? nullptr : group->getFileInfo(fileKey);
    if (!info) {
        OV_LOG(s_plog, 5, logPrefix() << L"sendDownloadRequest: no version " << groupPath << L":" << fileKey);
        // Every early exit after markReceiving clears the mark. One left behind would turn away
        // later requests for this version as duplicates until the channel is torn down.
        clearReceiving(groupPath, fileKey);
        reportDownloadFailed(std::move(group), fileKey, true);
        return;
    }
    Range range;
    int status = 0;
    try {
        range = reconcileLocalSize(*info, groupPath, fileKey);
        // Equal sizes alone are not enough: for a version of zero bytes whose file is missing,
        // reconcileLocalSize also reports 0, so the file's existence is tested as well.
        if (!info->getStorageKey().empty() && OvStorageManager::instance().exists(info->getStorageKey()) &&
            info->getLocalSize() == info->getTotalSize()) {
            OV_LOG(s_plog, 6, L"No need to download file " << groupPath << L":" << fileKey
                                                           << L", all the bytes are here. Pretending it was downloaded.");
            clearReceiving(groupPath, fileKey);
            // Read before the group is moved, because info points into it.
            const int64_t total = info->getTotalSize();
            // Passing the total as the offset and 0 as the count makes the sum equal the total, so
            // bytes found in storage still go through the hash check and the sync before the
            // version is recorded as present.
            notifyDownloadTransferComplete(std::move(group), fileKey, total, 0, false);
            return;
        }
        OV_LOG(s_plog, 6, L"Requesting " << range.count << L" bytes from offset " << range.offset << L" of file "
                                        << groupPath << L":" << fileKey);
        // A partly received file keeps its key and is continued at range.offset. A new storage
        // file is made only without a key, which includes the case where reconcileLocalSize has
        // just cleared it.
        if (info->getStorageKey().empty())
            status = createStorageFile(m_userSession.get(), *group, fileKey, *info, nullptr);
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, L"sendDownloadRequest: createStorageFile for " << groupPath << L":" << fileKey
                                                                         << L" failed with exception " << e.getMessage());
        status = 1;
    }
    if (status != 0) {
        OV_LOG(s_plog, 5, L"OvFileChannel::downloadFromServer () - createStorageKey failed with status " << status);
        clearReceiving(groupPath, fileKey);
        // Not fatal: the version itself is known, only its storage file could not be made, so it
        // may be asked for again.
        reportDownloadFailed(std::move(group), fileKey, false);
        return;
    }
    const OvFileMsg request(groupPath, fileKey, range.offset, range.count, nullptr);
    std::unique_ptr<OvMessage> message = makeMessage(request, L"GetFile", 0, 0);
    // The receiver takes over the group, and the mark set above stays in place while the transfer
    // runs; notifyDownloadTransferComplete clears it.
    sendRequest(std::move(message),
                std::make_unique<OvDownloadReceiver>(this, std::move(group), fileKey, range.offset, range.count),
                nullptr, true);
}

// Hands the end of a transfer to a task, because hashing, syncing and saving all block.
void OvFileChannel::queueDownloadCompletion(std::unique_ptr<OvFileGroup> group, const OvString& fileKey,
                                            int64_t offset, int64_t count, bool interrupted,
                                            std::unique_ptr<OvReceivedHash> received)
{
    queueTask(new OvDownloadCompletionTask(this, std::move(group), fileKey, offset, count, interrupted,
                                           std::move(received)));
}

// Uses the strongest hash on record: a Merkle tree hash from either field, then a plain SHA-1 from
// either field, and only without both is a matching size enough. The hash gathered while receiving
// is used in the Merkle case alone and may be null.
bool OvFileChannel::verifyDownloadedBytes(const OvFileInfo& info, const OvString& versionText,
                                          OvReceivedHash* received)
{
    const OvFileHash* expected = dynamic_cast<const OvMerkleTreeFileHash*>(info.getFileHashEx());
    if (!expected)
        expected = dynamic_cast<const OvMerkleTreeFileHash*>(info.getFileHash());
    if (!expected) {
        // A version recorded elsewhere may carry only a plain SHA-1 of its
        // bytes; its size alone would take any bytes of that length.
        const OvFileHash* sha1 = dynamic_cast<const OvSHA1FileHash*>(info.getFileHashEx());
        if (!sha1)
            sha1 = dynamic_cast<const OvSHA1FileHash*>(info.getFileHash());
        if (!sha1) {
            OV_LOG(s_plog, 6, logPrefix() << L"No content hash for " << versionText << L", accepted on its size");
            return true;
        }
        const std::unique_ptr<OvFileHash> actual = OvFileHashTask::sha1OfStoredFile(info.getStorageKey());
        // A null result, when the stored file could not be hashed, counts as a mismatch and not as
        // a pass.
        if (actual && actual->getData() == sha1->getData())
            return true;
    } else if (storedBytesMatch(info, *expected, received)) {
        return true;
    }
    OV_LOG(s_plog, 5, logPrefix() << L"Downloaded bytes of " << versionText
                                  << L" do not match the version's hash; discarding them");
    return false;
}

bool OvFileChannel::syncDownloadedBytes(const OvFileInfo& info, const OvString& versionText)
{
    // Starts as failed, so that an exception ends in the same refusal as a failed status.
    int status = OvStorageProvider::kFailed;
    try {
        status = OvStorageManager::instance().syncContent(info.getStorageKey());
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, logPrefix() << L"Syncing the downloaded bytes of " << versionText << L" threw "
                                      << e.getMessage());
    }
    if (status == OvStorageProvider::kOk)
        return true;
    OV_LOG(s_plog, 5, logPrefix() << L"Downloaded bytes of " << versionText << L" could not be synced (" << status
                                  << L"); discarding them");
    return false;
}

// Settles a transfer and tells the listener at most one outcome: complete, failed or obsolete. It
// runs from the completion task, and directly from sendDownloadRequest when all the bytes were
// already in storage.
void OvFileChannel::notifyDownloadTransferComplete(std::unique_ptr<OvFileGroup> group, const OvString& fileKey,
                                                   int64_t offset, int64_t count, bool interrupted,
                                                   std::unique_ptr<OvReceivedHash> received)
{
    const OvPath groupPath(group->getPath());
    const OvString versionText = groupPath.getPath() + L":" + fileKey;
    OV_LOG(s_plog, 8, L"notifyDownloadTransferComplete(): " << versionText);
    // The mark goes before any listener is told; a listener that asks for the version again at
    // once would otherwise be turned away as a duplicate.
    clearReceiving(groupPath, fileKey);
    OvDownloadListener* listener = OvDownloadListener::get();
    OvFileInfo* info = fileKey.empty() ? nullptr : group->getFileInfo(fileKey);
    if (!info) {
        OV_LOG(s_plog, 6, L"notifyDownloadTransferComplete(): aborting because " << versionText << L" has disappeared");
        if (listener)
            listener->notifyDownloadVersionObsolete(std::move(group), fileKey, OvFileInfo());
        return;
    }
    info->setLocalSize(offset + count);
    bool failed = false;
    if (info->getLocalSize() == info->getTotalSize()) {
        // The bytes reach the disk before the record says they are here,
        // on the transfer's own thread: moved into its folder later on the
        // one thread that places every file, the file has nothing left to
        // write.
        if (verifyDownloadedBytes(*info, versionText, received.get()) && syncDownloadedBytes(*info, versionText)) {
            info->setHaveLocalCopy(true);
        } else {
            // The next request starts over from a new storage file.
            OvStorageManager::instance().removeFile(info->getStorageKey());
            info->setStorageKey(OvString());
            // An empty key with size -1 is the state of a version that has no storage file, from
            // which reconcileLocalSize starts at offset 0.
            info->setLocalSize(-1);
            failed = true;
        }
    }
    // Copied before the save, which may change the group so that info no longer points at a
    // version; for the same reason the version is looked up again afterwards. The obsolete notice
    // uses this copy to describe what was received.
    const OvFileInfo recorded(*info);
    // Without a session nothing can be saved, and the transfer is reported as failed. A group that
    // is not found is kept apart from other errors: it was deleted meanwhile, so the version is
    // obsolete and not failed.
    int32_t status = m_userSession ? m_userSession->saveObject(*group, 0) : OvVolume::VOL_STATUS_SYSTEM_ERROR;
    if (status != OvVolume::VOL_STATUS_OK && status != OvVolume::VOL_STATUS_NOT_FOUND) {
        OV_LOG(s_plog, 6, L"notifyDownloadTransferComplete: save failed for group at " << groupPath);
        if (listener)
            listener->notifyDownloadFailed(groupPath, fileKey);
        return;
    }
    if (status == OvVolume::VOL_STATUS_NOT_FOUND)
        OV_LOG(s_plog, 6, L"notifyDownloadTransferComplete: group for downloaded file at " << groupPath
                                                                                       << L" was deleted from volume");
    const OvFileInfo* saved = status == OvVolume::VOL_STATUS_OK ? group->getFileInfo(fileKey) : nullptr;
    if (!saved) {
        OV_LOG(s_plog, 6, L"notifyDownloadTransferComplete(): aborting because " << versionText << L" has disappeared");
        if (listener)
            listener->notifyDownloadVersionObsolete(std::move(group), fileKey, recorded);
        return;
    }
    OV_LOG(s_plog, 9, L"notifyDownloadTransferComplete(): setHaveLocalCopy(true) and saved " << versionText);
    // Comes after the save, so the record no longer names the discarded storage file by the time
    // the listener hears of the failure.
    if (failed) {
        reportDownloadFailed(std::move(group), fileKey, true);
    } else if (saved->haveLocalCopy()) {
        OV_LOG(s_plog, 6, L"Completed downloading file " << versionText);
        if (listener)
            listener->notifyDownloadComplete(std::move(group), fileKey);
    } else {
        OV_LOG(s_plog, 6, L"PARTIAL download of file " << versionText << L", local size is " << saved->getLocalSize()
                                                       << L", total should be " << saved->getTotalSize());
        // When 400 of 1000 bytes arrived, the saved size lets the next request continue at offset
        // 400. The listener hears of it only if the transfer was interrupted; otherwise the saved
        // record and the log line are the only trace.
        if (interrupted && listener)
            listener->notifyDownloadFailed(groupPath, fileKey);
    }
}

// Gives the group to the listener along with the failure; without a listener the group is
// destroyed here and the failure is only logged. A fatal failure is final, any other may be asked
// for again.
void OvFileChannel::reportDownloadFailed(std::unique_ptr<OvFileGroup> group, const OvString& fileKey, bool fatal)
{
    if (OvDownloadListener* listener = OvDownloadListener::get()) {
        listener->notifyDownloadFailed(std::move(group), fileKey, fatal);
        return;
    }
    OV_LOG(s_plog, 6, logPrefix() << L"Download of " << OvPath(group->getPath()) << L":" << fileKey << L" failed"
                                  << (fatal ? L" for good" : L", to be asked for again"));
}
