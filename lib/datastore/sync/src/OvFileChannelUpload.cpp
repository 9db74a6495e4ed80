// The client's side of an upload: the version is announced with "PushFile"
// and kept in the upload set until the serving side answers; the serving
// side's "GetFile" pulls are answered from the version's local copy; the
// connection's send progress becomes "file_upload_status" events; the
// push's outcome goes to the sync manager.
#include "OvFileChannel.h"

#include <utility>
#include <vector>

#include <ace/Guard_T.h>

#include "OvClientFileQuotaManager.h"
#include "OvDiffSyncManager.h"
#include "OvFileChanStatus.h"
#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileInfo.h"
#include "OvFileMsg.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvMessageHeader.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvResponseHandlerT.h"
#include "OvStorageException.h"
#include "OvSyncManager.h"
#include "OvTask.h"

namespace {

using UploadChannelGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Carries the arguments of initiateUpload over to the channel's task queue. It owns the info and
// the hash until execute() hands both to sendPushRequest, so one instance can announce one push
// and no more.
class OvInitiateUploadTask : public OvTask {
public:
    OvInitiateUploadTask(OvFileChannel* channel, const OvPath& groupPath, const OvString& fileKey,
                         std::unique_ptr<OvFileInfo> info, std::unique_ptr<OvFileHash> hash)
        : OvTask(2), m_channel(channel), m_groupPath(groupPath), m_fileKey(fileKey), m_info(std::move(info)),
          m_hash(std::move(hash))
    {
    }
    void execute() override
    {
        // Both pointers are null after this call. sendPushRequest reads the info at once, so
        // running the task a second time would dereference null.
        m_channel->sendPushRequest(m_groupPath, m_fileKey, std::move(m_info), std::move(m_hash));
    }

private:
    // Borrowed, not owned: the channel has to outlive every task queued with it.
    OvFileChannel* m_channel;
    OvPath m_groupPath;
    OvString m_fileKey;
    std::unique_ptr<OvFileInfo> m_info;
    std::unique_ptr<OvFileHash> m_hash;
};

// Moves a push's outcome from the response handler to handlePushResponse. The path and key are the
// task's own copies, because the handler that queued it may be deleted before the task runs.
class OvPushFileResponseTask : public OvTask {
public:
    OvPushFileResponseTask(OvFileChannel* channel, std::unique_ptr<OvFileChanStatus> reply, const OvPath& groupPath,
                           const OvString& fileKey)
        : OvTask(0), m_channel(channel), m_reply(std::move(reply)), m_groupPath(groupPath), m_fileKey(fileKey)
    {
    }
    void execute() override { m_channel->handlePushResponse(m_groupPath, *m_reply, m_fileKey); }

private:
    OvFileChannel* m_channel;
    std::unique_ptr<OvFileChanStatus> m_reply;
    OvPath m_groupPath;
    OvString m_fileKey;
};

// Waits for the one reply to a push; removes itself once it has it.
class OvPushFileResponseHdlr : public OvResponseHandlerT<OvFileChannel, OvFileChanStatus> {
public:
    OvPushFileResponseHdlr(OvFileChannel* channel, const OvPath& groupPath, const OvString& fileKey)
        : OvResponseHandlerT(L"PushFile", channel), m_groupPath(groupPath), m_fileKey(fileKey)
    {
    }
    void handle(const OvMessageHeader&, std::unique_ptr<OvFileChanStatus> reply, OvConnection&) override
    {
        // Copied to a local because m_channel goes away with the handler, while the channel is
        // still needed to make the removal call.
        OvFileChannel* channel = m_channel;
        // Queued before the removal, since the task's constructor reads m_groupPath and m_fileKey
        // from this handler.
        channel->queueTask(new OvPushFileResponseTask(channel, std::move(reply), m_groupPath, m_fileKey));
        // Deletes this handler: nothing of it is used after.
        channel->removeResponseHandler(getMessageId());
    }
    // A reply the peer could not give as a status record (its body did not
    // parse there) still ends the push, with the header's status.
    void handleErrorResponse(const OvMessageHeader& header, OvConnection&) override
    {
        // The header's status and text are wrapped in the same record type a parsed reply would
        // give, so handlePushResponse handles both cases and the upload set is cleared either way.
        m_channel->queueTask(new OvPushFileResponseTask(
            m_channel, std::make_unique<OvFileChanStatus>(header.m_iStatus, header.m_strStatus), m_groupPath,
            m_fileKey));
    }

private:
    // Kept from the request, because handlePushResponse needs the pair to find the upload entry
    // and to tell the sync manager which version finished.
    OvPath m_groupPath;
    OvString m_fileKey;
};

} // namespace

// Returns as soon as the task is queued; nothing has been sent and the version is not yet in the
// upload set, so isUploading can still answer false just after this call. Ownership of info and
// hash passes to the task.
void OvFileChannel::initiateUpload(const OvPath& groupPath, const OvString& fileKey, std::unique_ptr<OvFileInfo> info,
                                   std::unique_ptr<OvFileHash> hash)
{
    OV_LOG(s_plog, 8, logPrefix() << L"Scheduling task to initiate file upload for " << groupPath << L":" << fileKey);
    queueTask(new OvInitiateUploadTask(this, groupPath, fileKey, std::move(info), std::move(hash)));
}

// Runs from the queued task. info must not be null; it ends up in the upload set, while the hash
// travels in the request.
void OvFileChannel::sendPushRequest(const OvPath& groupPath, const OvString& fileKey, std::unique_ptr<OvFileInfo> info,
                                    std::unique_ptr<OvFileHash> hash)
{
    OV_LOG(s_plog, 6, logPrefix() << L"Sending file upload request for " << groupPath << L":" << fileKey);
    // Read before info is moved into the upload set on the next line.
    const int64_t total = info->getTotalSize();
    // Entered before the request goes out: the peer may pull as soon as it has the announcement,
    // and uploadToServer refuses a version that is not in the set.
    addInfoToUploadSet(fileKey, std::move(info), groupPath);
    // Offset 0 with the total size announces the whole file, whatever ranges the peer pulls later.
    const OvFileMsg request(groupPath, fileKey, 0, total, std::move(hash));
    sendRequest(makeMessage(request, L"PushFile", 0, 0),
                std::make_unique<OvPushFileResponseHdlr>(this, groupPath, fileKey), nullptr, true);
}

// Keeps two containers in step under one lock: m_uploads maps a version's path to its info, and
// m_uploadKeys maps a storage key to such paths. The second is needed because progress events
// carry just the storage key. It may hold several paths for one key, for example when two groups
// upload the same stored file. The lock is recursive, so the nested call to
// deleteInfoFromUploadSet can take it again.
void OvFileChannel::addInfoToUploadSet(const OvString& fileKey, std::unique_ptr<OvFileInfo> info,
                                       const OvPath& groupPath)
{
    UploadChannelGuard guard(m_lock);
    // A copy, taken while info still holds the object; it is moved away at the end.
    const OvString storageKey = info->getStorageKey();
    OV_LOG(s_plog, 8, L"addInfoToUploadSet: " << groupPath << L":" << fileKey << L" @ " << storageKey);
    const OvString path = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
    // A version pushed again replaces its own entry only.
    deleteInfoFromUploadSet(groupPath, fileKey);
    m_uploadKeys.emplace(storageKey, path);
    m_uploads[path] = std::move(info);
}

// Removes a version from both containers, or does nothing if it is not there, so callers need not
// check first.
void OvFileChannel::deleteInfoFromUploadSet(const OvPath& groupPath, const OvString& fileKey)
{
    UploadChannelGuard guard(m_lock);
    const OvString path = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
    auto upload = m_uploads.find(path);
    if (upload == m_uploads.end())
        return;
    // Taken from the stored info, not from the caller: a version pushed again may have a new
    // storage key, and its old index entry is filed under the old one.
    const OvString storageKey = upload->second->getStorageKey();
    OV_LOG(s_plog, 8, L"deleteInfoFromUploadSet: " << groupPath << L":" << fileKey << L" @ " << storageKey);
    const auto range = m_uploadKeys.equal_range(storageKey);
    // Other versions may share this storage key, so the path decides which entry goes. With one
    // key listed for paths A and B, deleting A leaves B receiving progress. The loop must stop
    // after the erase, which invalidates the iterator.
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == path) {
            m_uploadKeys.erase(entry);
            break;
        }
    }
    m_uploads.erase(upload);
}

// True from the announcement until the push is answered or a pull fails with a storage exception.
// The answer is a snapshot: the lock is released on return.
bool OvFileChannel::isUploading(const OvPath& groupPath, const OvString& fileKey)
{
    UploadChannelGuard guard(m_lock);
    return m_uploads.count(OvFileGroup::makeFileInfoPath(groupPath, fileKey)) != 0;
}

// Answers one pull of the serving side. Each refusal sends an error reply against the request's
// header and returns, so a request gets either the file message or an error.
void OvFileChannel::uploadToServer(const OvFileMsg& request, const OvMessageHeader& header)
{
    const OvPath& groupPath = request.getGroupPath();
    const OvString& fileKey = request.getFileKey();
    OV_LOG(s_plog, 8, L"uploadToServer: " << groupPath << L":" << fileKey);
    const int64_t offset = request.getOffset();
    const int64_t count = request.getBytesRequested();
    // A peer's numbers: a negative offset or a count below -1 would read
    // before the file or wrap into a huge length.
    if (offset < 0 || count < -1) {
        OV_LOG(s_plog, 5, logPrefix() << L"uploadToServer: refusing offset " << offset << L" count " << count
                                      << L" for " << groupPath << L":" << fileKey);
        sendGetFileError(L"invalid offsets", OvFileChanStatus::STATUS_INVALID, header);
        return;
    }
    OvString storageKey;
    bool uploading = false;
    {
        // Only for the look-up: nothing is sent under the channel lock.
        UploadChannelGuard guard(m_lock);
        // The iterator is valid only while the lock is held, so the storage key is copied out and
        // used after the block.
        auto upload = m_uploads.find(OvFileGroup::makeFileInfoPath(groupPath, fileKey));
        uploading = upload != m_uploads.end();
        if (uploading)
            storageKey = upload->second->getStorageKey();
    }
    if (!uploading) {
        OV_LOG(s_plog, 5, logPrefix() << L"uploadToServer: " << groupPath << L":" << fileKey
                                      << L" is not being uploaded");
        sendGetFileError(L"not being uploaded", OvFileChanStatus::STATUS_INVALID, header);
        return;
    }
    std::unique_ptr<OvMessage> reply;
    try {
        // A count of -1 becomes UINT64_MAX, meaning no upper bound; other counts pass unchanged.
        // Offset 400 with count -1 asks for everything from byte 400 on, while count 100 asks for
        // at most 100 bytes from there.
        const OvFileChanStatus ok(OvFileChanStatus::STATUS_OK, OvString());
        reply = makeFileMessage(ok, storageKey, static_cast<uint64_t>(offset),
                                count == -1 ? UINT64_MAX : static_cast<uint64_t>(count), header.m_msgID);
    } catch (const OvIoException& e) {
        // The version stays in the upload set here, so the peer can repeat the pull after an I/O
        // error.
        OV_LOG(s_plog, 5, logPrefix() << L"uploadToServer: I/O error, could not send file at " << storageKey << L": "
                                      << e.getMessage());
        sendGetFileError(e.getMessage(), OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
        return;
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, logPrefix() << L"uploadToServer: storage exception caught, could not send file at "
                                      << storageKey << L": " << e.getMessage());
        // Unlike an I/O error, this ends the version's availability: later pulls are refused as
        // not being uploaded until it is pushed again.
        deleteInfoFromUploadSet(groupPath, fileKey);
        sendGetFileError(e.getMessage(), OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
        return;
    }
    sendMessage(std::move(reply), nullptr, true);
}

// Works in two steps: what to report is collected under the channel's lock, then published after
// its release, so no listener runs while the lock is held.
void OvFileChannel::notifyTransferProgress(const OvFileProgressEvent& event)
{
    std::vector<OvFileTransferStatusEvent*> statuses;
    std::vector<std::pair<OvPath, OvString>> diffProgress;
    {
        UploadChannelGuard guard(m_lock);
        collectTransferStatus(event, statuses, diffProgress);
    }
    for (OvFileTransferStatusEvent* status : statuses)
        OvPlatformEventManager::instance()->publish(status);
    // Outside the channel's lock: the differential sync manager takes its own.
    OvDiffSyncManager* diff = diffProgress.empty() ? nullptr : OvDiffSyncManager::get();
    for (const auto& progress : diffProgress)
        if (diff)
            diff->notifyFileTransferProgress(progress.first, progress.second);
}

// The caller must hold m_lock, since both upload containers are walked here. One event can yield
// several reports, one for each version sharing the storage key.
void OvFileChannel::collectTransferStatus(const OvFileProgressEvent& event,
                                          std::vector<OvFileTransferStatusEvent*>& statuses,
                                          std::vector<std::pair<OvPath, OvString>>& diffProgress)
{
    const auto range = m_uploadKeys.equal_range(event.getKey());
    if (range.first == range.second) {
        OV_LOG(s_plog, 9, L"notifyTransferProgress: storage key " << event.getKey() << L" not found in upload set");
        return;
    }
    for (auto entry = range.first; entry != range.second; ++entry) {
        auto upload = m_uploads.find(entry->second);
        if (upload == m_uploads.end())
            continue;
        OvPath groupPath;
        OvString fileKey;
        if (!OvFileGroup::splitFileInfoPath(entry->second, groupPath, fileKey))
            continue;
        // Example for the position below: a file of 1000 bytes pulled from offset 400 gives an
        // event total of 600. With 150 bytes sent, 1000 + 150 - 600 = 550, which is 400 + 150.
        const int64_t total = upload->second->getTotalSize();
        // A pull from offset o to the end: o + the bytes sent so far.
        const int64_t position = total + event.getOffset() - event.getTotal();
        OV_LOG(s_plog, 9, L"notifyTransferProgress: " << groupPath << L":" << fileKey << L" at offset " << position
                                                      << L" of " << total);
        // A differential upload's delta reports as the upload of its target.
        if (fileKey == L"delta") {
            // No status event is made for the delta itself; the differential sync manager is told
            // instead, once the lock is free.
            diffProgress.emplace_back(groupPath, fileKey);
            continue;
        }
        statuses.push_back(new OvFileTransferStatusEvent(groupPath, fileKey, 0, position, total));
    }
}

// Ends a push, whatever its outcome, and translates the peer's status into one call to the sync
// manager.
void OvFileChannel::handlePushResponse(const OvPath& groupPath, const OvFileChanStatus& reply, const OvString& fileKey)
{
    // Done first and for every status, so the version no longer counts as uploading when the
    // manager hears of the outcome.
    deleteInfoFromUploadSet(groupPath, fileKey);
    OvSyncManager& manager = OvSyncManager::instance();
    OvFileTransferChannel* self = this;
    const uint32_t status = reply.getStatus();
    if (status == OvFileChanStatus::STATUS_OK) {
        OV_LOG(s_plog, 6, L"completed upload of file " << groupPath << L":" << fileKey);
        manager.notifyUploadComplete(groupPath, fileKey, self);
    } else if (status == OvFileChanStatus::STATUS_HASH_MATCH) {
        // Counts as a completed upload: the peer reports a matching hash, so the version needs no
        // transfer.
        OV_LOG(s_plog, 6, L"file upload unnecessary due to hash match " << groupPath << L":" << fileKey);
        manager.notifyUploadComplete(groupPath, fileKey, self);
    } else if (status == OvFileChanStatus::STATUS_QUOTA_EXCEEDED) {
        OV_LOG(s_plog, 6, L"file push for " << groupPath << L":" << fileKey << L" failed: quota exceeded");
        // Marked before the failure is reported, so the group waits for room
        // instead of going back into the queue.
        OvClientFileQuotaManager::instance().notifyFileOverQuota(groupPath);
        manager.notifyUploadFailed(groupPath, fileKey, static_cast<int>(status), self);
    } else {
        OV_LOG(s_plog, 5, L"file push for " << groupPath << L":" << fileKey << L" failed with status " << status
                                            << L" (" << OvFileChanStatus::statusText(status) << L") : "
                                            << reply.getText());
        manager.notifyUploadFailed(groupPath, fileKey, static_cast<int>(status), self);
    }
}
