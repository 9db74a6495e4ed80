// The serving side of an upload: a "PushFile" request is checked step by
// step (duplicate, file group, version, quota, storage preferences), the
// storage file is prepared (resumed, or found already held), the missing
// bytes are pulled from the client with a "GetFile" of this side's own, and
// the result is recorded in the file group before the push is answered. The
// lookups and saves are blocking datastore calls on the channel's task
// group, as the serving of "GetFile" makes them; the pull is asynchronous
// and continues in the receiver's completion or failure task. The steps run
// one at a time on that group, so they do not hold the channel lock: the
// connection's thread takes it to queue work and to log, and must not wait
// behind a lookup, a save or the hash of a large file.
#include "OvFileChannel.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <ace/Guard_T.h>

#include "OvAggregationEvent.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvFileChanStatus.h"
#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileHashTask.h"
#include "OvReceivedHash.h"
#include "OvFileInfo.h"
#include "OvFileMsg.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvMessageHeader.h"
#include "OvPlatformMonitorAgent.h"
#include "OvPushQuotaLedger.h"
#include "OvResourceMetrics.h"
#include "OvResourceUsageAccounting.h"
#include "OvStorageException.h"
#include "OvStorageManager.h"
#include "OvStoragePreferences.h"
#include "OvTask.h"
#include "OvUploadReceiver.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"
#include "OvWriteBehind.h"

namespace {

using PushChannelGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// The pushes this process is receiving, by version, with the channel that
// receives each. A client may push one version on two of its connections
// at once (an upload it cancelled while the pull was under way, queued again
// on another lane); the channel's own marks cannot see that.
struct PushesUnderWay {
    std::mutex lock;
    std::map<OvString, const OvFileChannel*> owners;
};
// Never destroyed: a channel may end after the statics.
PushesUnderWay& pushesUnderWay()
{
    static auto* pushes = new PushesUnderWay;
    return *pushes;
}

constexpr int32_t kPendingFileStorage = 6;
constexpr int32_t kCommittedFileStorage = 7;

class OvPushFileRequestTask : public OvTask {
public:
    OvPushFileRequestTask(OvFileChannel* channel, std::unique_ptr<OvFileMsg> request, const OvMessageHeader& header)
        : OvTask(0), m_channel(channel), m_request(std::move(request)), m_header(header)
    {
    }
    void execute() override { m_channel->handlePushFileRequest(std::move(m_request), m_header); }

private:
    OvFileChannel* m_channel;
    std::unique_ptr<OvFileMsg> m_request;
    OvMessageHeader m_header;
};

OvString pushVersionText(const OvPushRequestContext& context)
{
    return context.request->getGroupPath().getPath() + L":" + context.request->getFileKey();
}

// The version the push names; null when the group lacks it (an empty key
// would name the group's first version).
OvFileInfo* pushedVersion(const OvPushRequestContext& context)
{
    const OvString& key = context.request->getFileKey();
    if (!context.fileGroup || key.empty())
        return nullptr;
    return context.fileGroup->getFileInfo(key);
}

// The resource type and amount the group's record uses, from the quota
// accounting installed on the volume that holds it; without one the version
// counts as pending storage of its total size.
void pushResourceUsage(const OvFileGroup& group, const OvFileInfo& version, int32_t& type, int64_t& impact)
{
    type = version.isPresentOnServer() ? kCommittedFileStorage : kPendingFileStorage;
    impact = version.getTotalSize() < 0 ? 0 : version.getTotalSize();
    OvVolumeManager* volumes = OvVolumeManager::instance();
    auto* volume = volumes ? dynamic_cast<OvLocalVolume*>(volumes->getVolume(OvPath(group.getPath()))) : nullptr;
    OvResourceUsageAccounting* accounting = volume ? volume->getResourceAccounting() : nullptr;
    if (!accounting)
        return;
    int32_t accountedType = 0;
    int64_t accountedImpact = 0;
    OvRecord record = const_cast<OvFileGroup&>(group).getRecord();
    if (accounting->getResourceUsage(record, accountedType, accountedImpact)) {
        type = accountedType;
        impact = accountedImpact;
    }
}

// The record at path as the session reads it (blocking); a lookup that
// throws counts as a system error.
int32_t lookupPushRecord(OvDatastoreSession* session, const OvPath& path, std::unique_ptr<OvDatastoreObject>& object,
                         const OvString& prefix)
{
    if (!session)
        return OvVolume::VOL_STATUS_SYSTEM_ERROR;
    try {
        return session->getObject(object, path);
    } catch (const OvException& e) {
        OV_LOG(OvFileChannel::s_plog, 5, prefix << L"Lookup at " << path << L" threw " << e.getMessage());
        return OvVolume::VOL_STATUS_SYSTEM_ERROR;
    }
}

} // namespace

void OvFileChannel::queuePushFileRequest(const OvMessageHeader& header, std::unique_ptr<OvFileMsg> request)
{
    queueTask(new OvPushFileRequestTask(this, std::move(request), header));
}

OvDatastoreSession* OvFileChannel::getSessionForResource(int32_t bucket)
{
    PushChannelGuard guard(m_lock);
    if (bucket >= 0 && static_cast<uint32_t>(bucket) == m_userId)
        return m_userSession.get();
    if (!m_superuserSession) {
        OV_LOG(s_plog, 8, L"opening superuser session for resource lookup by user "
                              << m_userId << L" on resource record owned by " << bucket);
        OvAuthToken token;
        token.setAgentName(L"fileChannel");
        token.setUserId(0);
        token.setRoles(OvAuthToken::ROLE_SUPERUSER);
        m_superuserSession = std::make_unique<OvDatastoreSession>(static_cast<OvTaskManager*>(nullptr));
        m_superuserSession->open(token);
    }
    return m_superuserSession.get();
}

void OvFileChannel::sendPushResponse(const OvPushRequestContext& context, uint32_t code, const OvString& text,
                                     bool clear)
{
    OV_LOG(s_plog, 8, logPrefix() << L"sending push response " << code << L" (" << text << L") for "
                                  << pushVersionText(context));
    // The final reply: a push that ends here gives its quota back before
    // the client can push again (a recorded one has already).
    if (clear && context.quotaReservation)
        context.quotaReservation->release();
    const OvFileChanStatus status(code, text);
    // A closed channel drops the reply: a push cut short is answered by none.
    sendMessage(makeMessage(status, L"PushFile", OvMessageHeader::kFlagResponse, context.requestHeader.m_msgID),
                nullptr, true);
    if (clear) {
        clearReceiving(context.request->getGroupPath(), context.request->getFileKey());
        releasePushes({OvFileGroup::makeFileInfoPath(context.request->getGroupPath(), context.request->getFileKey())});
    }
}

bool OvFileChannel::claimPush(const OvString& version)
{
    PushesUnderWay& pushes = pushesUnderWay();
    std::lock_guard<std::mutex> guard(pushes.lock);
    const auto claimed = pushes.owners.emplace(version, this);
    return claimed.second || claimed.first->second == this;
}

void OvFileChannel::releasePushes(const std::set<OvString>& versions)
{
    PushesUnderWay& pushes = pushesUnderWay();
    std::lock_guard<std::mutex> guard(pushes.lock);
    for (const OvString& version : versions) {
        const auto owned = pushes.owners.find(version);
        if (owned != pushes.owners.end() && owned->second == this)
            pushes.owners.erase(owned);
    }
}

void OvFileChannel::handlePushFileRequest(std::unique_ptr<OvFileMsg> request, const OvMessageHeader& header)
{
    const OvString prefix = logPrefix();
    auto context = std::make_unique<OvPushRequestContext>(std::move(request), header);
    const OvPath groupPath = context->request->getGroupPath();
    const OvString key = context->request->getFileKey();
    const OvString version = pushVersionText(*context);
    OV_LOG(s_plog, 6, prefix << L"Received PushFile request for " << version);
    if (!markReceiving(groupPath, key)) {
        OV_LOG(s_plog, 5, prefix << L"requested upload already in progress: " << version);
        sendPushResponse(*context, OvFileChanStatus::STATUS_INVALID, L"in progress", false);
        return;
    }
    // Served on another connection: asked again later, the client finds the
    // version stored, or pushes it then if that push failed.
    if (!claimPush(OvFileGroup::makeFileInfoPath(groupPath, key))) {
        OV_LOG(s_plog, 5, prefix << L"requested upload under way on another connection: " << version);
        sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"in progress on another connection",
                         true);
        return;
    }
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = lookupPushRecord(m_userSession.get(), groupPath, object, prefix);
    const auto refuse = [&](const OvString& logged, uint32_t code, const OvString& text) {
        OV_LOG(s_plog, 5, prefix << logged);
        sendPushResponse(*context, code, text, true);
    };
    if (status == OvVolume::VOL_STATUS_PERMISSION_DENIED) {
        refuse(L"upload access denied: " + groupPath.getPath(), OvFileChanStatus::STATUS_ACCESS_DENIED,
               L"access denied");
        return;
    }
    if (status != OvVolume::VOL_STATUS_OK || !object) {
        refuse(L"FileGroup not found at " + groupPath.getPath(), OvFileChanStatus::STATUS_INVALID,
               L"file info not found");
        return;
    }
    auto* group = dynamic_cast<OvFileGroup*>(object.get());
    if (!group) {
        refuse(L"result cast to OvFileGroup failed: " + groupPath.getPath(), OvFileChanStatus::STATUS_INVALID,
               L"invalid or corrupt file group");
        return;
    }
    object.release();
    context->fileGroup.reset(group);
    const OvFileInfo* info = pushedVersion(*context);
    if (!info) {
        refuse(L"FileInfo not found with key " + key + L" in group " + groupPath.getPath(),
               OvFileChanStatus::STATUS_INVALID, L"invalid group key");
        return;
    }
    if (!info->getSourceDsId().isEmpty()) {
        refuse(L"Attempted to upload replicated file at " + version, OvFileChanStatus::STATUS_INVALID,
               L"replicated file");
        return;
    }
    if (info->isPresentOnServer()) {
        refuse(L"Attempted to upload file already present on server at " + version, OvFileChanStatus::STATUS_INVALID,
               L"already uploaded");
        return;
    }
    OV_LOG(s_plog, 8, L"OvPushRequestInfoListener::handleGetObjectResponse - valid response from volume");
    checkPushQuota(std::move(context));
}

void OvFileChannel::checkPushQuota(std::unique_ptr<OvPushRequestContext> context)
{
    const OvString prefix = logPrefix();
    const OvFileInfo& info = *pushedVersion(*context);
    int32_t type = kPendingFileStorage;
    int64_t impact = 0;
    pushResourceUsage(*context->fileGroup, info, type, impact);
    const int32_t bucket = OvDsId(context->fileGroup->getPath()).getBucket();
    OvDsId quotaId;
    OvDsIdManager::instance().getQuotaDsId(bucket, quotaId);
    OvDatastoreSession* session = getSessionForResource(bucket);
    {
        // From the read of the committed bytes to the reservation, no other
        // push of the owner is checked or recorded (see OvPushQuotaLedger).
        // Released before the push goes on: its later steps may record it.
        OvPushQuotaLedger::OwnerGuard owner(bucket);
        std::unique_ptr<OvDatastoreObject> object;
        const int32_t status = lookupPushRecord(session, quotaId, object, prefix);
        const auto* metrics = dynamic_cast<const OvResourceMetrics*>(object.get());
        if (status != OvVolume::VOL_STATUS_OK || !metrics) {
            if (status != OvVolume::VOL_STATUS_OK)
                OV_LOG(s_plog, 5, prefix << L"Quota lookup failed with status " << status);
            else
                OV_LOG(s_plog, 5, prefix << L"Corrupt resource metrics at " << quotaId.getPath());
            sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"temporary system error", true);
            return;
        }
        if (!validatePushQuota(*metrics, *context, type, impact, owner.reserved()))
            return;
        context->quotaReservation = owner.reserve(info.getTotalSize() > 0 ? info.getTotalSize() : 0);
    }
    lookupStoragePrefs(std::move(context));
}

bool OvFileChannel::validatePushQuota(const OvResourceMetrics& metrics, const OvPushRequestContext& context,
                                      int32_t type, int64_t impact, int64_t reserved)
{
    const OvString prefix = logPrefix();
    OV_LOG(s_plog, 8, prefix << L"received quota resource metrics to validate push request"
                             << pushVersionText(context));
    const int64_t limit = metrics.getValue(OvResourceMetrics::kDefaultFileStorage);
    int64_t usage = 0;
    const auto committed = metrics.getResources().find(OvResourceMetrics::getResourceKey(kCommittedFileStorage));
    if (committed != metrics.getResources().end())
        usage = committed->second.getRusage();
    const OvFileInfo* info = pushedVersion(context);
    const int64_t total = info && info->getTotalSize() > 0 ? info->getTotalSize() : 0;
    // A quota of -1 is unlimited, as the quota records count it; compared
    // as a number it would refuse every file. The pushes accepted and not
    // yet recorded count as if committed. The sum is taken wide enough that
    // a huge announced size cannot overflow it.
    const __int128 wanted = static_cast<__int128>(usage) + reserved + total;
    const bool exceeded = limit != OvResourceRecord::kUnlimited && wanted > limit;
    if (exceeded) {
        OV_LOG(s_plog, 5, prefix << L"Quota exceeded for resource " << OvResourceMetrics::getResourceKey(type)
                                 << L" with impact=" << impact << L" usage " << usage << L" limit=" << limit
                                 << L" - canceling file upload (" << reserved
                                 << L" bytes reserved by pushes under way)");
        sendPushResponse(context, OvFileChanStatus::STATUS_QUOTA_EXCEEDED, L"Quota exceeded", true);
        return false;
    }
    OV_LOG(s_plog, 8, prefix << L"quota check OK for file upload with resource type "
                             << OvResourceMetrics::getResourceKey(type) << L" with impact " << impact);
    return true;
}

void OvFileChannel::lookupStoragePrefs(std::unique_ptr<OvPushRequestContext> context)
{
    const OvString prefix = logPrefix();
    const int32_t bucket = OvDsId(context->fileGroup->getPath()).getBucket();
    OV_LOG(s_plog, 8, prefix << L"retrieving storage preferences for userid " << bucket);
    OvDsId prefsId;
    OvDsIdManager::instance().getStoragePrefsDsId(bucket, prefsId);
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = lookupPushRecord(getSessionForResource(bucket), prefsId, object, prefix);
    if (status == OvVolume::VOL_STATUS_NOT_FOUND) {
        OV_LOG(s_plog, 8, prefix << L"storage prefs not found");
    } else if (status != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, prefix << L"Storage prefs lookup failed with status " << status);
        sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"temporary system error", true);
        return;
    } else if (!dynamic_cast<const OvStoragePreferences*>(object.get())) {
        OV_LOG(s_plog, 5, prefix << L"Corrupt storage prefs at " << prefsId.getPath());
        sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"temporary system error", true);
        return;
    }
    // A valid record is not kept: the storage manager reads the owner's
    // preferences again where it makes the new file's key.
    handleStoragePrefsLookup(std::move(context));
}

void OvFileChannel::handleStoragePrefsLookup(std::unique_ptr<OvPushRequestContext> context)
{
    const OvString prefix = logPrefix();
    const OvPath groupPath = context->request->getGroupPath();
    const OvString key = context->request->getFileKey();
    const OvString version = pushVersionText(*context);
    OvFileInfo& info = *pushedVersion(*context);
    Range range;
    const bool resumption = context->request->getResumption();
    // A resumed push sizes, appends to and on a mismatch removes the stored
    // file its record names, and the record may come from a client: only a
    // stored file of the group owner's own is taken up.
    if (resumption && !info.getStorageKey().empty() &&
        !OvStorageManager::instance().keyBelongsTo(info.getStorageKey(),
                                                   OvDsId(context->fileGroup->getPath()).getBucket())) {
        OV_LOG(s_plog, 5, prefix << L"stored file of " << version << L" is not the group owner's; push refused");
        sendPushResponse(*context, OvFileChanStatus::STATUS_INVALID, L"file not available", true);
        return;
    }
    // A pull of this version cut short on another connection may still be
    // writing its last bytes behind; its stored length is final only then,
    // and a new storage file must not be made under it. The client pushes
    // again after a temporary error.
    if (!info.getStorageKey().empty() && !OvWriteBehind::awaitClosed(info.getStorageKey(), ACE_Time_Value(60))) {
        OV_LOG(s_plog, 5, prefix << L"handleStoragePrefsLookup: an earlier pull of " << version
                                 << L" is still being written");
        sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"size reconciliation", true);
        return;
    }
    if (resumption) {
        OV_LOG(s_plog, 6, prefix << L"File resumption IS supported by requester.");
        try {
            range = reconcileLocalSize(info, groupPath, key);
        } catch (const OvStorageException& e) {
            OV_LOG(s_plog, 5, prefix << L"handleStoragePrefsLookup: reconcileLocalSize for " << version
                                     << L" failed with exception " << e.getMessage());
            sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"size reconciliation", true);
            return;
        }
        // An empty version's storage file that was never written measures 0
        // bytes too: only a file that is there holds the version.
        if (info.getLocalSize() != -1 && info.getLocalSize() == info.getTotalSize() &&
            !info.getStorageKey().empty() && OvStorageManager::instance().exists(info.getStorageKey())) {
            OV_LOG(s_plog, 6, prefix << L"File at " << version
                                     << L" is fully uploaded, but not present on server.  Marking as complete");
            context->matched = true;
            const int64_t total = info.getTotalSize();
            notifyUploadTransferComplete(std::move(context), 0, 0, total, true);
            return;
        }
    } else {
        OV_LOG(s_plog, 6, prefix << L"File resumption is NOT supported by requester.");
        range.offset = 0;
        range.count = info.getTotalSize();
    }
    if (!resumption || info.getStorageKey().empty()) {
        int status = 1;
        try {
            status = createStorageFile(m_userSession.get(), *context->fileGroup, key, info,
                                       context->request->getHash());
        } catch (const OvStorageException& e) {
            OV_LOG(s_plog, 5, prefix << L"handleStoragePrefsLookup: createStorageFile for " << version
                                     << L" failed with exception " << e.getMessage());
            status = 1;
        }
        if (status == 7) {
            OV_LOG(s_plog, 6, prefix << L"Avoided uploading file that was already present, key = "
                                     << info.getStorageKey());
            context->matched = true;
            const int64_t total = info.getTotalSize();
            notifyUploadTransferComplete(std::move(context), 0, 0, total, true);
            return;
        }
        if (status != 0) {
            OV_LOG(s_plog, 5, prefix << L"OvFileChannel::handleStoragePrefsLookup () - createStorageKey failed with status "
                                     << status);
            sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"file creation failed", true);
            return;
        }
        // A new storage file starts empty.
        info.setLocalSize(0);
        range.offset = 0;
        range.count = info.getTotalSize();
    }
    OV_LOG(s_plog, 6, prefix << L"Requesting " << range.count << L" bytes from offset " << range.offset
                             << L" of file " << version);
    // Saved before the pull, so that the storage key outlives an
    // interruption and the next push resumes after the bytes that arrived.
    // Only this service's own fields changed (the storage key and size),
    // which no peer is sent: open queries are not told, or every computer
    // of the account would store the group again unchanged. The save after
    // the pull tells them. Nor does it wait for the disk: the save after the
    // pull flushes it too, and a crash before that loses only the storage
    // key of bytes nobody was told of; the client pushes again into a new
    // storage file.
    int32_t status = OvVolume::VOL_STATUS_SYSTEM_ERROR;
    try {
        status = m_userSession ? m_userSession->saveObject(*context->fileGroup,
                                                           OvVolume::FLAG_NO_DISPATCH | OvVolume::FLAG_NO_FLUSH)
                               : status;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, prefix << L"saving " << version << L" threw " << e.getMessage());
    }
    if (status != OvVolume::VOL_STATUS_OK || !pushedVersion(*context)) {
        OV_LOG(s_plog, 5, prefix << L"OvSendGetFileRequestListener: saveObject failed with status " << status
                                 << L" for file " << version);
        sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"Volume Error", true);
        return;
    }
    sendUploadDataRequest(std::move(context), range.offset, range.count);
}

void OvFileChannel::sendUploadDataRequest(std::unique_ptr<OvPushRequestContext> context, int64_t offset,
                                          int64_t count)
{
    const OvFileMsg request(context->request->getGroupPath(), context->request->getFileKey(), offset, count,
                            nullptr);
    std::unique_ptr<OvMessage> message = makeMessage(request, L"GetFile", 0, 0);
    sendRequest(std::move(message), std::make_unique<OvUploadReceiver>(this, std::move(context), offset, count),
                nullptr, true);
}

bool OvFileChannel::storedBytesMatch(const OvFileInfo& info, const OvFileHash& expected, OvReceivedHash* received)
{
    // A hash still being taken behind the writer is waited for here, on the
    // channel's task, not on the connection's thread.
    if (const std::unique_ptr<OvFileHash> taken = received ? received->take() : nullptr)
        return taken->getData() == expected.getData();
    const std::unique_ptr<OvFileHash> actual = OvFileHashTask::hashStoredFile(info.getStorageKey());
    return actual && actual->getData() == expected.getData();
}

void OvFileChannel::clearUploadState(const OvString& fileKey, OvFileGroup& group)
{
    OvFileInfo* info = fileKey.empty() ? nullptr : group.getFileInfo(static_cast<const OvString&>(fileKey));
    if (!info) {
        OV_LOG(s_plog, 5, L"Tried to clear upload state for key '" << fileKey << L"' which does not exist in file group "
                                                                    << OvPath(group.getPath()));
        return;
    }
    info->setStorageKey(OvString());
    info->setLocalSize(0);
}

void OvFileChannel::notifyUploadTransferComplete(std::unique_ptr<OvPushRequestContext> context, int64_t elapsedMs,
                                                 int64_t offset, int64_t size, bool complete)
{
    const OvString prefix = logPrefix();
    const OvString version = pushVersionText(*context);
    OvFileInfo* info = pushedVersion(*context);
    if (!info) {
        OV_LOG(s_plog, 5, L"invalid file group at " << context->request->getGroupPath());
        sendPushResponse(*context, OvFileChanStatus::STATUS_INVALID, L"invalid group", true);
        return;
    }
    const OvString storageKey = info->getStorageKey();
    OV_LOG(s_plog, 6, prefix << L"notifyUploadTransferComplete: " << version << L" at key " << storageKey
                             << L" from offset " << offset << L" with size " << size << L" in " << elapsedMs
                             << L"ms");
    OvStorageManager& storage = OvStorageManager::instance();
    try {
        const int64_t stored = storage.exists(storageKey) ? storage.getFileSize(storageKey) : -1;
        if (stored < 0) {
            OV_LOG(s_plog, 5, L"notifyUploadTransferComplete: size () returned -1 for " << version << L" at "
                                                                                       << storageKey);
            OV_THROW_L(s_plog, OvStorageException(L"size failed: file does not exist", 3));
        }
        info->setLocalSize(stored);
        if (stored != info->getTotalSize() && complete) {
            OV_LOG(s_plog, 5, L"size mismatch for file that was supposedly complete: " << version);
            dropStoredBytes(*context->fileGroup, context->request->getFileKey(), L"notifyUploadTransferComplete");
            complete = false;
        }
        const OvFileHash* announced = context->request->getHash();
        // Without an announced hash the bytes are taken as they arrived, and
        // their own hash is recorded, so that every later download of them
        // is checked; bytes that cannot be hashed are not marked present.
        std::unique_ptr<OvFileHash> computed;
        if (complete && !announced) {
            computed = context->receivedHash ? context->receivedHash->take() : nullptr;
            if (!computed)
                computed = OvFileHashTask::hashStoredFile(storageKey);
            if (!computed) {
                OV_LOG(s_plog, 5, prefix << L"Stored bytes of " << version << L" cannot be hashed");
                complete = false;
            }
        }
        // The client's hash names what it meant to send; the bytes held are
        // what arrived (or were already here). Only bytes that hash to it are
        // marked present, and the hash is recorded only then.
        // The hash the receiver took as the bytes arrived covers exactly the
        // stored size checked above; without one (nothing pulled, or the
        // held prefix was unreadable) the stored file is read.
        if (complete && announced && !storedBytesMatch(*info, *announced, context->receivedHash.get())) {
            OV_LOG(s_plog, 5, prefix << L"Stored bytes of " << version
                                     << L" do not match the announced hash; discarding them");
            dropStoredBytes(*context->fileGroup, context->request->getFileKey(), L"notifyUploadTransferComplete");
            complete = false;
        }
        // The bytes reach the disk before the record says they are held: a
        // power loss after the save must not leave a version marked present
        // whose stored file is empty or gone. Bytes that cannot be synced
        // are not marked present; the client pushes again.
        if (complete && storage.syncContent(storageKey) != OvStorageProvider::kOk) {
            OV_LOG(s_plog, 5, prefix << L"Stored bytes of " << version << L" could not be synced");
            complete = false;
        }
        if (complete) {
            info->setHaveLocalCopy(true);
            info->setPresentOnServer(true);
            info->setFileHashEx(announced ? announced : computed.get());
            OvAggregationEvent event(L"proxy_upload");
            event.addField(L"fileid", context->request->getGroupPath().getPath());
            event.addInt64Field(L"userid", getUserId());
            event.addInt64Field(L"size", info->getLocalSize());
            event.addInt64Field(L"transfer_time", elapsedMs);
            OvPlatformMonitorAgent::instance().reportEvent(event);
        }
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, prefix << L"notifyUploadTransferComplete: size () failed for " << version
                                 << L" with storage exception " << e.getMessage());
    }
    finishPush(std::move(context));
}

void OvFileChannel::finishPush(std::unique_ptr<OvPushRequestContext> context)
{
    const OvString version = pushVersionText(*context);
    int32_t status = OvVolume::VOL_STATUS_SYSTEM_ERROR;
    const auto record = [&] {
        try {
            if (m_userSession)
                status = m_userSession->saveObject(*context->fileGroup, 0);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, logPrefix() << L"saving " << version << L" threw " << e.getMessage());
        }
    };
    // The save moves a complete push's bytes into the committed ones; the
    // reservation goes with it, so that a check sees them once.
    if (context->quotaReservation)
        context->quotaReservation->settle(record);
    else
        record();
    OV_LOG(s_plog, 8, L"OvSetPresOnServerListener: status " << status << L" for " << version);
    if (status != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"OvSetPresOnServerListener: saveObject failed with status " << status << L" for  file "
                                                                                         << version);
        sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"temporary system error", true);
        return;
    }
    const OvFileInfo* saved = pushedVersion(*context);
    if (!saved) {
        OV_LOG(s_plog, 5, L"invalid file group at " << context->request->getGroupPath());
        sendPushResponse(*context, OvFileChanStatus::STATUS_INVALID, L"invalid group", true);
        return;
    }
    if (saved->isPresentOnServer() && context->matched) {
        OV_LOG(s_plog, 6, L"OvSetPresOnServerListener: " << version << L": matched hash");
        sendPushResponse(*context, OvFileChanStatus::STATUS_HASH_MATCH, OvString(), true);
    } else if (saved->isPresentOnServer()) {
        OV_LOG(s_plog, 6, L"OvSetPresOnServerListener: " << version << L": success");
        sendPushResponse(*context, OvFileChanStatus::STATUS_OK, OvString(), true);
    } else if (saved->getStorageKey().empty()) {
        OV_LOG(s_plog, 6, L"OvSetPresOnServerListener: " << version << L": incomplete, conflict");
        sendPushResponse(*context, OvFileChanStatus::STATUS_HASH_MISMATCH, L"unexpected / conflicting file data", true);
    } else {
        OV_LOG(s_plog, 6, L"OvSetPresOnServerListener: " << version << L": incomplete");
        sendPushResponse(*context, OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"temporary system error", true);
    }
}

void OvFileChannel::dropStoredBytes(OvFileGroup& group, const OvString& fileKey, const wchar_t* where)
{
    const OvFileInfo* info = fileKey.empty() ? nullptr : group.getFileInfo(static_cast<const OvString&>(fileKey));
    const OvString storageKey = info ? info->getStorageKey() : OvString();
    clearUploadState(fileKey, group);
    if (storageKey.empty())
        return;
    try {
        OvStorageManager::instance().removeFile(storageKey);
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, L"Error deleting storage key in " << where << L": " << e.getMessage());
    }
}

bool OvFileChannel::discardStoredBytes(OvFileGroup& group, const OvString& fileKey, const wchar_t* where)
{
    dropStoredBytes(group, fileKey, where);
    int32_t status = OvVolume::VOL_STATUS_SYSTEM_ERROR;
    try {
        if (m_userSession)
            status = m_userSession->saveObject(group, 0);
    } catch (const OvException&) {
    }
    return status == OvVolume::VOL_STATUS_OK;
}

void OvFileChannel::handleUploadReceiveFailure(std::unique_ptr<OvPushRequestContext> context,
                                               const OvFileChanStatus& status)
{
    sendPushResponse(*context, status.getStatus(), status.getText(), true);
    if (status.getStatus() != OvFileChanStatus::STATUS_HASH_MISMATCH || !pushedVersion(*context))
        return;
    if (!discardStoredBytes(*context->fileGroup, context->request->getFileKey(), L"upload receiver failure task"))
        OV_LOG(s_plog, 5, L"Error cleaning up file metadata in upload receiver failure task");
}
