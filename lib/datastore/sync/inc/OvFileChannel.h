// The file channel: the message channel that moves file content between a
// client and the serving side, registered as "OvFileChannel" so that a peer
// can ask for one. The same class serves both ends; it keeps the versions
// whose bytes it is receiving and the operations its transfers share:
// reconciling the bytes a storage file already holds with the version's
// record, and creating a version's storage file. A serving channel answers
// "GetFile" from the server's storage, looking the file group up as the
// peer that logged in, and serves "PushFile" by pulling the announced bytes
// with its own "GetFile". A client channel pushes versions and answers the
// serving side's pulls from its upload set.
//
// Threads: request handlers run on the connection's thread and only queue
// tasks; the work runs on the channel's serial task group on the shared
// thread task manager, one task at a time. Lock: one recursive lock of the
// channel over its own state (the sets, the session, the user id). It comes
// after the base channel's locks: nothing is sent, no handler registered
// and no listener called while it is held, and it is not held while the
// task group is stopped, so that a running task can finish. It comes
// before the platform event manager's lock: the progress listener is
// attached and detached under it, so that an opening and a close on two
// threads settle whether it stays attached in one order.
//
// Closing: the close may come on an event-loop thread, so it only marks
// the channel closed and stops the progress deliveries; the teardown (the
// wait for the running and queued tasks, the records of interrupted
// transfers among them, then the release of the sets and sessions and the
// failure reports) runs on a task thread of its own (see
// OvMessageChannel::deferTeardown). Until it has ended, what can still
// reach the channel: its own tasks, the discarded response handlers still
// in a delivery (they queue their records), and the teardown. The channel
// stays alive meanwhile: the teardown holds the connection the channel
// opened on, which owns a channel created for the peer, and the destructor
// waits for the teardown before anything goes. Opened again before the
// teardown has run, the channel holds the new opening's tasks and session
// until it has; closed with the teardown done, it drops tasks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvConnectionRef.h"
#include "OvMessageChannel.h"
#include "OvPath.h"
#include "OvString.h"
#include "OvSyncServerLink.h"

class OvAuditDump;
class OvDatastoreObject;
class OvDatastoreSession;
class OvFileGroup;
class OvFileHash;
class OvFileInfo;
class OvFileChanStatus;
class OvFileMsg;
class OvFileProgressEvent;
class OvFileProgressListener;
class OvFileTransferStatusEvent;
class OvGetFileRequestHdlr;
class OvLogger;
class OvMessage;
class OvMessageHeader;
class OvPushFileRequestHdlr;
class OvReceivedHash;
class OvResourceMetrics;
struct OvPushRequestContext;
class OvTask;
class OvTaskGroup;

class OvFileChannel : public OvMessageChannel, public OvSyncFileChannel {
public:
    // Where a transfer of a version starts and how many bytes it moves.
    struct Range {
        int64_t offset = 0;
        int64_t count = 0;
    };

    // progress: the client's channel, which reports transfer progress; the
    // object factory makes serving channels (false).
    explicit OvFileChannel(bool progress = false);
    // Closes the channel and waits for its running task.
    ~OvFileChannel() override;

    // Opens the user session as the peer that logged in (the accepting end)
    // or, on the initiating end, with the channel's own token, and starts
    // the task group.
    void handleOpened(OvConnection& connection) override;
    // Marks the channel closed and hands the rest of the close to a task
    // (see Closing above); returns without waiting for the running task.
    void handleClose() override;

    // Queued on the channel's task group, which owns it from now on (held
    // back while an earlier close's teardown has not run, dropped once a
    // closed channel's teardown has).
    void queueTask(OvTask* task);

    // --- the sync manager's side
    using OvMessageChannel::close;
    using OvMessageChannel::connect;
    // Queues the push of the version at priority 2; the channel owns the
    // file info and hash from now on.
    void initiateUpload(const OvPath& groupPath, const OvString& fileKey, std::unique_ptr<OvFileInfo> info,
                        std::unique_ptr<OvFileHash> hash) override;
    // Queues the request of the version at priority 2.
    void initiateDownload(std::unique_ptr<OvFileGroup> group, const OvString& fileKey) override;
    void connect(const OvServerAddr& server, OvChannelStatusListener* listener) override;
    void removeStatusListener(OvChannelStatusListener* listener) override;
    bool close() override;

    // --- downloads
    // Asks the server for the bytes the version's storage file lacks, or
    // completes at once when it holds them all. A version already being
    // received is not asked for twice.
    void sendDownloadRequest(const OvString& fileKey, std::unique_ptr<OvFileGroup> group);
    // Records offset + count as the bytes held; with all of them and a
    // matching hash the version is held locally. Saves the group and
    // reports the outcome. interrupted: the channel closed during the
    // transfer, which is reported as a failure after the bytes are recorded.
    // received: the hash of the whole file as the receiver wrote it, which
    // spares reading the stored file back (null: it is read back).
    void notifyDownloadTransferComplete(std::unique_ptr<OvFileGroup> group, const OvString& fileKey, int64_t offset,
                                        int64_t count, bool interrupted,
                                        std::unique_ptr<OvReceivedHash> received = nullptr);
    // As a task of the channel, at priority 0.
    void queueDownloadCompletion(std::unique_ptr<OvFileGroup> group, const OvString& fileKey, int64_t offset,
                                 int64_t count, bool interrupted, std::unique_ptr<OvReceivedHash> received = nullptr);
    // To the installed download listener, else logged.
    void reportDownloadFailed(std::unique_ptr<OvFileGroup> group, const OvString& fileKey, bool fatal);

    // --- uploads (the client's side)
    // Announces the version with "PushFile" and keeps it in the upload set
    // until the serving side answers.
    void sendPushRequest(const OvPath& groupPath, const OvString& fileKey, std::unique_ptr<OvFileInfo> info,
                         std::unique_ptr<OvFileHash> hash);
    // Answers the serving side's pull of a version in the upload set with its
    // bytes, or with a status reply that says why not.
    void uploadToServer(const OvFileMsg& request, const OvMessageHeader& header);
    // The connection's send progress of a payload, as "file_upload_status"
    // events of the versions whose local copy it is.
    void notifyTransferProgress(const OvFileProgressEvent& event);
    // The push's outcome: removes the version from the upload set and tells
    // the sync manager.
    void handlePushResponse(const OvPath& groupPath, const OvFileChanStatus& reply, const OvString& fileKey);
    void addInfoToUploadSet(const OvString& fileKey, std::unique_ptr<OvFileInfo> info, const OvPath& groupPath);
    void deleteInfoFromUploadSet(const OvPath& groupPath, const OvString& fileKey);
    bool isUploading(const OvPath& groupPath, const OvString& fileKey);

    // --- serving "PushFile"
    // From the PushFile handler (connection thread): queues the request.
    void queuePushFileRequest(const OvMessageHeader& header, std::unique_ptr<OvFileMsg> request);
    // The steps of one served push, each on the channel's task group; every
    // path ends in exactly one reply, unless the channel closes first.
    void handlePushFileRequest(std::unique_ptr<OvFileMsg> request, const OvMessageHeader& header);
    void checkPushQuota(std::unique_ptr<OvPushRequestContext> context);
    // True when the version fits the owner's file quota (-1: unlimited)
    // beside the committed bytes and those reserved by the owner's pushes
    // under way; otherwise replies 1 and returns false.
    bool validatePushQuota(const OvResourceMetrics& metrics, const OvPushRequestContext& context, int32_t type,
                           int64_t impact, int64_t reserved);
    void lookupStoragePrefs(std::unique_ptr<OvPushRequestContext> context);
    void handleStoragePrefsLookup(std::unique_ptr<OvPushRequestContext> context);
    void sendUploadDataRequest(std::unique_ptr<OvPushRequestContext> context, int64_t offset, int64_t count);
    // Records the pulled (or already held) bytes: only bytes whose size and
    // Merkle hash match the push mark the version present on the server; a
    // push that announced no hash gets the hash of the bytes held recorded.
    void notifyUploadTransferComplete(std::unique_ptr<OvPushRequestContext> context, int64_t elapsedMs,
                                      int64_t offset, int64_t size, bool complete);
    // The pull failed with status: replied at once; a conflict also drops
    // the stored bytes.
    void handleUploadReceiveFailure(std::unique_ptr<OvPushRequestContext> context, const OvFileChanStatus& status);
    void sendPushResponse(const OvPushRequestContext& context, uint32_t code, const OvString& text, bool clear);
    // Forgets the version's stored bytes (storage key emptied, local size 0).
    void clearUploadState(const OvString& fileKey, OvFileGroup& group);
    // The user session for the peer's own records, else the superuser
    // session (opened on first use).
    OvDatastoreSession* getSessionForResource(int32_t bucket);

    // --- serving "GetFile"
    // From the GetFile handler (connection thread): queues the lookup.
    void handleGetFileRequest(const OvMessageHeader& header, std::unique_ptr<OvFileMsg> request);
    // The group at the request's group path as the user session reads it;
    // replies with a refusal or the file.
    void lookupAndServe(const OvMessageHeader& header, const OvFileMsg& request);
    // Checks the request against the version and sends the file reply, or a
    // status reply that says why not.
    void serveGetFile(const OvFileMsg& request, const OvDatastoreObject* object, const OvMessageHeader& header);
    void sendGetFileError(const OvString& text, uint32_t code, const OvMessageHeader& header);
    // For a storage that waits on a peer: the reply's payload is read ahead
    // on a task thread and the connection sends only what has arrived, so
    // that its thread never waits on the storage. count: the payload's
    // bytes, or the connection's unknown size (the size is then peeked
    // here). Leaves the message as it is when no reader can be made.
    void readAhead(OvMessage& message, const OvString& storageKey, int64_t offset, uint64_t count);
    // Answers a transform request with what the transform service makes of
    // the version's stored image, fetched here (a task thread: the fetch
    // waits on the service) and then streamed from memory; a system error
    // when no service is configured or the fetch fails. Neither the URL nor
    // the storage key is logged.
    void serveTransform(const OvFileInfo& info, const OvString& query, const OvMessageHeader& header);
    // The transform service's URL of a stored image: base, then "?sk=" and
    // the storage key, "&" and the query, the key and the query each escaped
    // as one parameter value so that neither can add or replace parameters.
    static OvString assembleTRZUrl(const OvString& baseUrl, const OvString& storageKey, const OvString& query);

    // Marks the version as being received; false (logged) when it already
    // is, so that two transfers never write one storage file at once.
    bool markReceiving(const OvPath& groupPath, const OvString& fileKey);
    // Nothing when the version is not marked.
    void clearReceiving(const OvPath& groupPath, const OvString& fileKey);
    bool isReceiving(const OvPath& groupPath, const OvString& fileKey);
    // The serving side's claim on a version being pushed, across all the
    // process's channels: false when another channel receives it.
    bool claimPush(const OvString& version);
    // Gives up this channel's claims on those versions (others' stay).
    void releasePushes(const std::set<OvString>& versions);

    // Sets the version's local_size to what its storage file holds (0 for a
    // missing file, -1 without a storage key) and, when that exceeds the
    // total size, forgets the storage key; returns the bytes still to move.
    // Changes only the file info in memory. Storage exceptions propagate.
    Range reconcileLocalSize(OvFileInfo& info, const OvPath& groupPath, const OvString& fileKey);
    // A new storage key and class for the version from the provider the
    // group owner's storage preferences name (read through session, blocking;
    // a task thread's call), else the first one, stored in info when the
    // status is 0 or 7 (content already held); returns the status. Storage
    // exceptions propagate.
    int createStorageFile(OvDatastoreSession* session, OvFileGroup& group, const OvString& fileKey, OvFileInfo& info,
                          const OvFileHash* hash);

    // One "filechannel" element with the versions under way.
    void dumpState(OvAuditDump& dump) override;

    bool hasProgress() const { return m_progress; }
    // The user the channel acts for (0 until its session is known); the
    // channel's log lines begin "UserId:" with it.
    uint32_t getUserId();
    // "UserId:<n>, "
    OvString logPrefix();

    static OvLogger* s_plog;

protected:
    ACE_Recursive_Thread_Mutex m_lock;

private:
    // The destructor's end: stops the task group, then releaseState.
    void releasePendingWork();
    // The deferred teardown: waits for the tasks, then releaseState; the
    // last one gives an opening that came meanwhile its session and tasks.
    void finishClose();
    // Forgets the versions under way (a client channel reports each one it
    // was receiving as failed) and closes the sessions; idempotent.
    void releaseState();
    // Lock held.
    void openUserSession(const OvAuthToken& token);
    // Whether the stored bytes match the version's Merkle hash, or without
    // one its plain SHA-1 (true, logged, when it has neither); received is
    // their Merkle hash when the receiver computed it, else the stored file
    // is read.
    bool verifyDownloadedBytes(const OvFileInfo& info, const OvString& versionText, OvReceivedHash* received);
    // Syncs the stored bytes of a downloaded version (and their folder);
    // false, logged, when they could not be synced.
    bool syncDownloadedBytes(const OvFileInfo& info, const OvString& versionText);
    // Whether the stored bytes of the version hash to expected (received:
    // their hash as they arrived, waited for when it is still being taken;
    // without one the stored file is read).
    bool storedBytesMatch(const OvFileInfo& info, const OvFileHash& expected, OvReceivedHash* received);
    // Removes the version's stored file and forgets it in the group (in
    // memory).
    void dropStoredBytes(OvFileGroup& group, const OvString& fileKey, const wchar_t* where);
    // The same, recorded with a blocking save; false when the save failed.
    bool discardStoredBytes(OvFileGroup& group, const OvString& fileKey, const wchar_t* where);
    // The status events of the uploads whose local copy the progress is
    // about (caller holds the lock).
    // Status events of the uploads the progress belongs to; a differential
    // upload's delta goes to diffProgress (request path and key) instead.
    void collectTransferStatus(const OvFileProgressEvent& event, std::vector<OvFileTransferStatusEvent*>& statuses,
                               std::vector<std::pair<OvPath, OvString>>& diffProgress);
    // Saves the group and sends the final reply of the push.
    void finishPush(std::unique_ptr<OvPushRequestContext> context);

    const bool m_progress;
    uint32_t m_userId = 0;
    std::unique_ptr<OvGetFileRequestHdlr> m_getFileHandler;
    std::unique_ptr<OvPushFileRequestHdlr> m_pushFileHandler;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    std::unique_ptr<OvDatastoreSession> m_userSession;
    std::unique_ptr<OvDatastoreSession> m_superuserSession;
    // The client's pushes under way: version path to the version's record.
    std::map<OvString, std::unique_ptr<OvFileInfo>> m_uploads;
    // Storage key of a pushed version's local copy to its version path; one
    // entry per version, so that two versions of one local file each keep
    // theirs.
    std::multimap<OvString, OvString> m_uploadKeys;
    std::unique_ptr<OvFileProgressListener> m_progressListener;
    // Version paths (group path and file key) whose bytes are arriving.
    std::set<OvString> m_received;
    // The opening's connection, held by the teardown of its close.
    OvConnectionRef m_openedOn;
    bool m_closed = false;
    // Closes handled so far: an opening that began before the last one is
    // not an opening any more.
    uint64_t m_closeCount = 0;
    // Teardowns of closes that have not ended.
    int m_closesPending = 0;
    // An opening's session token and tasks, waiting for those teardowns.
    std::unique_ptr<OvAuthToken> m_reopenToken;
    std::vector<std::unique_ptr<OvTask>> m_heldTasks;
    // Shown in the audit dump; nothing counts them yet.
    int64_t m_pending = 0;
    int64_t m_committed = 0;
};
