#include "OvFileChannel.h"

#include <functional>
#include <string>
#include <utility>

#include <ace/Guard_T.h>

#include "OvAuditDump.h"
#include "OvConnection.h"
#include "OvDatastoreSession.h"
#include "OvFileChanStatus.h"
#include "OvFileChannelConfig.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileMsg.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvMessageHeader.h"
#include "OvObjectFactory.h"
#include "OvProtoChannelBase.h"
#include "OvRequestHandlerT.h"
#include "OvStorageManager.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvUtf8.h"
#include "OvVolume.h"

OvLogger* OvFileChannel::s_plog = ovGetLogger(L"datastore.file.channel");

namespace {
OvObjectFactoryT<OvFileChannel> s_fileChannelFactory(L"OvFileChannel", L"OvMessageChannel");

using FileChannelGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

constexpr int32_t kInitiatePriority = 2;
constexpr int32_t kWorkPriority = 0;

// One unit of the channel's work on its task group.
class OvFileChannelTask : public OvTask {
public:
    OvFileChannelTask(int32_t priority, std::function<void()> work) : OvTask(priority), m_work(std::move(work)) {}
    void execute() override { m_work(); }

private:
    std::function<void()> m_work;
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

class OvGetFileRequestHdlr : public OvRequestHandlerT<OvFileChannel, OvFileMsg> {
public:
    explicit OvGetFileRequestHdlr(OvFileChannel* channel) : OvRequestHandlerT(L"GetFile", channel) {}
    void handle(const OvMessageHeader& header, std::unique_ptr<OvFileMsg> request, OvConnection&) override
    {
        m_channel->handleGetFileRequest(header, std::move(request));
    }
};

OvFileChannel::OvFileChannel(bool progress)
    : m_progress(progress), m_getFileHandler(std::make_unique<OvGetFileRequestHdlr>(this)),
      m_taskGroup(std::make_unique<OvTaskGroup>(nullptr, true, true))
{
    initRequestHandler(m_getFileHandler.get());
}

OvFileChannel::~OvFileChannel()
{
    // The base destructor no longer reaches this class's handleClose.
    close(nullptr, false);
    releasePendingWork();
}

void OvFileChannel::handleOpened(OvConnection& connection)
{
    {
        FileChannelGuard guard(m_lock);
        OvProtoChannelBase* proto = connection.getProtoChannel();
        // The accepting end holds the identity the peer logged in with; the
        // initiating end has logged in for itself.
        const OvAuthToken token = proto && !proto->isInitiator() ? proto->getAuthToken() : fileChannelToken();
        m_userSession = std::make_unique<OvDatastoreSession>(static_cast<OvTaskManager*>(nullptr));
        m_userSession->open(token);
        m_userId = token.getUserId();
        m_taskGroup->start();
    }
    OvMessageChannel::handleOpened(connection);
}

void OvFileChannel::handleClose()
{
    {
        FileChannelGuard guard(m_lock);
        OV_LOG(s_plog, 8, L"handleClose ()");
    }
    releasePendingWork();
}

void OvFileChannel::releasePendingWork()
{
    // Without the lock: a running task may need it to finish.
    m_taskGroup->stop();
    FileChannelGuard guard(m_lock);
    if (m_userSession)
        m_userSession->close();
}

void OvFileChannel::queueTask(OvTask* task)
{
    FileChannelGuard guard(m_lock);
    m_taskGroup->addTask(task);
}

uint32_t OvFileChannel::getUserId()
{
    FileChannelGuard guard(m_lock);
    return m_userId;
}

OvString OvFileChannel::logPrefix() { return L"UserId:" + std::to_wstring(getUserId()) + L", "; }

bool OvFileChannel::markReceiving(const OvPath& groupPath, const OvString& fileKey)
{
    FileChannelGuard guard(m_lock);
    if (m_received.insert(OvFileGroup::makeFileInfoPath(groupPath, fileKey)).second)
        return true;
    OV_LOG(s_plog, 8, logPrefix() << L"File receive in progress, ignoring duplicate - " << groupPath << L":" << fileKey);
    return false;
}

void OvFileChannel::clearReceiving(const OvPath& groupPath, const OvString& fileKey)
{
    FileChannelGuard guard(m_lock);
    m_received.erase(OvFileGroup::makeFileInfoPath(groupPath, fileKey));
}

bool OvFileChannel::isReceiving(const OvPath& groupPath, const OvString& fileKey)
{
    FileChannelGuard guard(m_lock);
    return m_received.count(OvFileGroup::makeFileInfoPath(groupPath, fileKey)) != 0;
}

OvFileChannel::Range OvFileChannel::reconcileLocalSize(OvFileInfo& info, const OvPath& groupPath,
                                                       const OvString& fileKey)
{
    FileChannelGuard guard(m_lock);
    const OvString prefix = logPrefix();
    const OvString storageKey = info.getStorageKey();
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
        info.setStorageKey(OvString());
        info.setLocalSize(0);
    }
    Range range;
    range.offset = info.getLocalSize() < 0 ? 0 : info.getLocalSize();
    range.count = info.getTotalSize() - range.offset;
    return range;
}

int OvFileChannel::createStorageFile(OvDatastoreSession* session, OvFileGroup& group, const OvString& fileKey,
                                     OvFileInfo& info, const OvFileHash* hash)
{
    FileChannelGuard guard(m_lock);
    const OvPath groupPath(group.getPath());
    if (!info.getStorageKey().empty())
        OV_LOG(s_plog, 6, L"createStorageFile(): File " << groupPath << L":" << fileKey << L" already has storage key "
                                                        << info.getStorageKey() << L", but it will be overwritten.");
    OvString key;
    OvString storageClass;
    const int status = OvStorageManager::instance().createStorageKey(
        nullptr, group, fileKey, session, key, storageClass, OvFileGroup::makeFileInfoPath(groupPath, fileKey), hash);
    if (status == 0 || status == 7) {
        info.setStorageKey(key);
        info.setStorageClass(storageClass);
    }
    return status;
}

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
    dump.endElement();
}

// --- serving "GetFile" --------------------------------------------------------

void OvFileChannel::handleGetFileRequest(const OvMessageHeader& header, std::unique_ptr<OvFileMsg> request)
{
    OV_LOG(s_plog, m_progress ? 8 : 6, logPrefix() << L"Received GET request for file " << request->getGroupPath()
                                                   << L":" << request->getFileKey() << L", at offset "
                                                   << request->getOffset() << L", requested size "
                                                   << request->getBytesRequested());
    std::shared_ptr<OvFileMsg> held(std::move(request));
    if (m_progress) {
        // A client's channel serves the bytes of its own uploads, which it
        // does not push yet: nothing it holds can be asked for.
        queueTask(new OvFileChannelTask(kWorkPriority, [this, header] {
            sendGetFileError(L"system error", OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
        }));
        return;
    }
    queueTask(new OvFileChannelTask(kWorkPriority, [this, header, held] { lookupAndServe(header, *held); }));
}

void OvFileChannel::lookupAndServe(const OvMessageHeader& header, const OvFileMsg& request)
{
    OvDatastoreSession* session = nullptr;
    {
        FileChannelGuard guard(m_lock);
        session = m_userSession.get();
    }
    std::unique_ptr<OvDatastoreObject> object;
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

void OvFileChannel::serveGetFile(const OvFileMsg& request, const OvDatastoreObject* object,
                                 const OvMessageHeader& header)
{
    const OvString prefix = logPrefix();
    const OvPath& path = request.getGroupPath();
    const OvString& key = request.getFileKey();
    const auto refuse = [&](const OvString& logged, const OvString& text) {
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
    if (!info->haveLocalCopy()) {
        refuse(L"file not available locally: " + path.getPath() + L":" + key, L"file not available");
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
        if (count != -1 || offset != 0) {
            refuse(L"Received Trezz request with invalid size/offset pair. size=" + std::to_wstring(count) +
                       L", offset=" + std::to_wstring(offset),
                   L"Incompatible size/offset for Trezz request");
            return;
        }
        // The transform service's URL (assembleTRZUrl) would carry the
        // storage key and the peer's query, so neither is logged. Nothing
        // here can fetch it yet, and without a configured service there is
        // nothing to fetch from.
        const OvString baseUrl = OvFileChannelConfig::instance().getBaseUrl();
        OV_LOG(s_plog, 7, prefix << L"Received Trezz request for " << path << L":" << key
                                 << (baseUrl.empty() ? L", no transform service configured"
                                                     : L", no transform service reachable"));
        sendGetFileError(L"system error", OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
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
    if (offset >= total && total != 0) {
        refuse(L"offset " + std::to_wstring(offset) + L" is >= file size " + std::to_wstring(total),
               L"invalid offset");
        return;
    }
    // Compared without forming offset + count, which a peer could overflow.
    const bool countValid = count == -1 ? offset <= total : count >= 0 && count <= total - offset;
    if (!countValid) {
        refuse(L"Requested length/offset invalid: " + std::to_wstring(count) + L"/" + std::to_wstring(offset),
               L"invalid request length/offset");
        return;
    }
    const OvString storageKey = info->getStorageKey();
    const uint64_t sent = count == -1 ? UINT64_MAX : static_cast<uint64_t>(count);
    OV_LOG(s_plog, 6, prefix << L"Sending file to client: " << storageKey << L" (" << count << L" bytes)");
    try {
        const OvFileChanStatus ok(OvFileChanStatus::STATUS_OK, OvString());
        sendMessage(makeFileMessage(ok, storageKey, static_cast<uint64_t>(offset), sent, header.m_msgID), nullptr,
                    true);
    } catch (const OvIoException&) {
        OV_LOG(s_plog, 5, prefix << L"I/O error, could not send file at " << storageKey);
        sendGetFileError(L"system error", OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
    } catch (const OvStorageException&) {
        OV_LOG(s_plog, 5, prefix << L"Storage error, could not send file at " << storageKey);
        sendGetFileError(L"system error", OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
    }
}

void OvFileChannel::sendGetFileError(const OvString& text, uint32_t code, const OvMessageHeader& header)
{
    const OvFileChanStatus status(code, text);
    sendMessage(makeMessage(status, L"GetFile", OvMessageHeader::kFlagResponse, header.m_msgID), nullptr, true);
}

OvString OvFileChannel::assembleTRZUrl(const OvString& baseUrl, const OvString& storageKey, const OvString& query)
{
    return baseUrl + L"?sk=" + escapeParameterValue(storageKey) + L"&q=" + escapeParameterValue(query);
}
