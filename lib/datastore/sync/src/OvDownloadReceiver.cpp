#include "OvDownloadReceiver.h"

#include <chrono>

#include "OvDiffSyncManager.h"
#include "OvFileChannel.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLog.h"
#include "OvMerkleTreeFileHash.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvReceivedHash.h"

namespace {
uint32_t downloadProgressClockMs()
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
} // namespace

OvDownloadReceiver::OvDownloadReceiver(OvFileChannel* channel, std::unique_ptr<OvFileGroup> group,
                                       const OvString& fileKey, int64_t offset, int64_t size)
    : OvFileSaver(channel, std::move(group), fileKey, offset, size), m_total(offset + size),
      m_lastProgressMs(downloadProgressClockMs())
{
    // Hashed as the bytes arrive only when there is a hash to check them
    // against; a version without one is accepted on its size.
    if (const OvFileInfo* info = this->group() && !fileKey.empty()
                                     ? this->group()->getFileInfo(static_cast<const OvString&>(fileKey))
                                     : nullptr;
        info && (dynamic_cast<const OvMerkleTreeFileHash*>(info->getFileHashEx()) ||
                 dynamic_cast<const OvMerkleTreeFileHash*>(info->getFileHash())))
        hashWhileWriting();
}

OvDownloadReceiver::~OvDownloadReceiver() { recordInterruption(); }

void OvDownloadReceiver::notifyClose() { recordInterruption(); }

void OvDownloadReceiver::recordInterruption()
{
    if (!group())
        return;
    // The bytes that arrived passed the offset checks: they are kept, and on
    // disk before the task records them, so that the next request resumes
    // after them.
    if (writingBehind()) {
        // Recorded by the writer once it has stored what it was given, as
        // many bytes as the file then holds.
        auto held = std::make_shared<std::unique_ptr<OvFileGroup>>(std::move(group()));
        OvFileChannel* const channel = this->channel();
        const OvString key = fileKey();
        const int64_t offset = getOffset();
        endBehind(false, [channel, held, key, offset](const OvFileChanStatus*, int64_t written,
                                                      std::unique_ptr<OvReceivedHash>) {
            channel->notifyDownloadTransferComplete(std::move(*held), key, offset, written, true);
        });
        return;
    }
    finishTransaction(false);
    channel()->queueDownloadCompletion(std::move(group()), fileKey(), getOffset(), getWritten(), true);
}

void OvDownloadReceiver::handleComplete()
{
    OV_LOG(OvFileChannel::s_plog, 8, L"Completed download of " << versionText()
                                                               << L", queueing download completion task.");
    const OvString key = fileKey();
    channel()->queueDownloadCompletion(std::move(group()), key, getOffset(), getWritten(), false, takeReceivedHash());
}

OvFileSaver::StoredOutcome OvDownloadReceiver::takeStoredOutcome()
{
    if (!group())
        return nullptr;
    OV_LOG(OvFileChannel::s_plog, 8, L"Completed download of " << versionText()
                                                               << L", queueing download completion task.");
    // Held through shared pointers: the outcome is a copyable function.
    auto held = std::make_shared<std::unique_ptr<OvFileGroup>>(std::move(group()));
    auto ready = std::make_shared<std::unique_ptr<OvReceivedHash>>(takeReceivedHash());
    OvFileChannel* const channel = this->channel();
    const OvString key = fileKey();
    const int64_t offset = getOffset();
    return [channel, held, ready, key, offset](const OvFileChanStatus* failure, int64_t written,
                                               std::unique_ptr<OvReceivedHash> hash) {
        if (failure) {
            reportFailure(*channel, std::move(*held), key, *failure);
            return;
        }
        // Already on the channel's task thread, which the completion task
        // would run on.
        channel->notifyDownloadTransferComplete(std::move(*held), key, offset, written, false,
                                                hash ? std::move(hash) : std::move(*ready));
    };
}

void OvDownloadReceiver::handleFailure(const OvFileChanStatus& status)
{
    reportFailure(*channel(), std::move(group()), fileKey(), status);
}

void OvDownloadReceiver::reportFailure(OvFileChannel& channel, std::unique_ptr<OvFileGroup> group,
                                       const OvString& fileKey, const OvFileChanStatus& status)
{
    const OvPath groupPath(group->getPath());
    OV_LOG(OvFileChannel::s_plog, 5, L"File download of " << groupPath.getPath() << L":" << fileKey
                                                          << L" failed with status " << status.getStatus() << L" ("
                                                          << OvFileChanStatus::statusText(status.getStatus())
                                                          << L") - " << status.getText());
    const bool fatal = status.getStatus() != OvFileChanStatus::STATUS_TEMPORARY_ERROR;
    channel.clearReceiving(groupPath, fileKey);
    channel.reportDownloadFailed(std::move(group), fileKey, fatal);
}

void OvDownloadReceiver::notifyProgress(int64_t position)
{
    const uint32_t now = downloadProgressClockMs();
    if (now - m_lastProgressMs <= 1000 && position != m_total)
        return;
    m_lastProgressMs = now;
    if (!group())
        return;
    // A differential upload's signature reports as the upload of its target.
    if (fileKey() == L"signature") {
        if (OvDiffSyncManager* diff = OvDiffSyncManager::get())
            diff->notifyFileTransferProgress(OvPath(group()->getPath()), fileKey());
        return;
    }
    OvPlatformEventManager::instance()->publish(
        new OvFileTransferStatusEvent(OvPath(group()->getPath()), fileKey(), 1, position, m_total));
}
