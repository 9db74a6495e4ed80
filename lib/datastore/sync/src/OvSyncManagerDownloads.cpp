// The download side of the sync manager: the versions asked for over the
// download file channel, until the file syncer sees them arrive or stop
// being wanted.
#include "OvSyncManager.h"

#include <vector>

#include <ace/Guard_T.h>

#include "OvAuditDump.h"
#include "OvFileTransferChannel.h"
#include "OvFileGroup.h"
#include "OvLog.h"
#include "OvSyncTransferRuntime.h"

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

void OvSyncManager::handleDownloadRequest(std::unique_ptr<OvFileGroup> group)
{
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    const OvPath groupPath = group->getPath();
    OV_LOG(s_plog, 8, L"handleDownloadRequest: " << groupPath.getPath());
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"handleDownloadRequest: not running");
        return;
    }
    std::vector<std::pair<OvString, OvString>> wanted; // (file key, upload key)
    group->forEachFileInfo([&](const OvString& fileKey, OvFileInfo& version) {
        if (!version.needsDownload())
            return true;
        const OvString key = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
        if (m_downloads.requested.count(key)) {
            OV_LOG(s_plog, 8, L"handleDownloadRequest: " << groupPath.getPath() << L":" << fileKey
                                                         << L" already in download set");
            return true;
        }
        OV_LOG(s_plog, 8, L"handleDownloadRequest: " << groupPath.getPath() << L":" << fileKey << L" requested");
        wanted.emplace_back(fileKey, key);
        return true;
    });
    if (wanted.empty()) {
        OV_LOG(s_plog, 8, L"handleDownloadRequest: no new requested files");
        return;
    }
    OV_LOG(s_plog, 8, L"handleDownloadRequest: " << wanted.size() << L" requested files");
    if (m_transferRuntime->hasIdleClose(OvSyncTransferRuntime::DOWNLOAD)) {
        OV_LOG(s_plog, 8, L"handleDownloadRequest: cancelling idle channel timeout task group");
        m_transferRuntime->cancelIdleClose(OvSyncTransferRuntime::DOWNLOAD);
    }
    if (!m_transferRuntime->fileChannel(OvSyncTransferRuntime::DOWNLOAD)) {
        OV_LOG(s_plog, 8, L"handleDownloadRequest: connecting file channel");
        m_transferRuntime->connectFileChannel(OvSyncTransferRuntime::DOWNLOAD);
    }
    // Kept so that a replaced channel can ask for these versions again.
    std::shared_ptr<const OvFileGroup> kept(group->cloneGroup());
    OvFileTransferChannel* channel = m_transferRuntime->fileChannel(OvSyncTransferRuntime::DOWNLOAD);
    for (size_t i = 0; i < wanted.size(); ++i) {
        m_downloads.requested[wanted[i].second] = kept;
        OV_LOG(s_plog, 9, L"handleDownloadRequest: inserting pathid " << wanted[i].second);
        // Every request owns a group: clones for all but the last, which
        // takes the one handed in.
        std::unique_ptr<OvFileGroup> own = i + 1 < wanted.size() ? group->cloneGroup() : std::move(group);
        if (channel)
            channel->initiateDownload(std::move(own), wanted[i].first);
    }
}

void OvSyncManager::cancelDownload(const OvFileGroup& group)
{
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    const OvPath& groupPath = group.getPath();
    OV_LOG(s_plog, 9, L"cancelDownload: " << groupPath.getPath());
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"cancelDownload: not running");
        return;
    }
    bool erased = false;
    bool replaced = false;
    const_cast<OvFileGroup&>(group).forEachFileInfo([&](const OvString& fileKey, OvFileInfo& version) {
        const OvString key = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
        auto found = m_downloads.requested.find(key);
        if (found == m_downloads.requested.end())
            return true;
        m_downloads.requested.erase(found);
        erased = true;
        if (version.haveLocalCopy()) {
            OV_LOG(s_plog, 8, L"cancelDownload: download complete: " << groupPath.getPath() << L":" << fileKey);
            return true;
        }
        OV_LOG(s_plog, 8, L"cancelDownload: found active download with key " << fileKey);
        replaceFileChannel(OvSyncTransferRuntime::DOWNLOAD);
        replaced = true;
        return false;
        return true;
    });
    if (replaced) {
        // The old channel's transfers are abandoned with it: whatever else
        // is still wanted is asked for again on the new channel, or it would
        // wait in the download set until sync stopped.
        OvFileTransferChannel* channel = m_transferRuntime->fileChannel(OvSyncTransferRuntime::DOWNLOAD);
        for (const auto& entry : m_downloads.requested) {
            OvPath otherGroup;
            OvString otherKey;
            if (!channel || !OvFileGroup::splitFileInfoPath(entry.first, otherGroup, otherKey))
                continue;
            OV_LOG(s_plog, 8, L"cancelDownload: requesting " << entry.first << L" again on the new channel");
            channel->initiateDownload(entry.second->cloneGroup(), otherKey);
        }
    }
    if (!erased) {
        OV_LOG(s_plog, 9, L"cancelDownload: no active downloads found in group");
        return;
    }
    if (m_downloads.requested.empty() && m_transferRuntime->fileChannel(OvSyncTransferRuntime::DOWNLOAD) &&
        !m_transferRuntime->hasIdleClose(OvSyncTransferRuntime::DOWNLOAD)) {
        OV_LOG(s_plog, 8, L"cancelDownload: scheduling idle channel timeout task");
        m_transferRuntime->scheduleIdleClose(OvSyncTransferRuntime::DOWNLOAD);
    }
}

uint32_t OvSyncManager::pendingDownloadCount()
{
    if (!m_transferRuntime)
        return 0;
    Guard guard(m_transferRuntime->managerLock());
    return static_cast<uint32_t>(m_downloads.requested.size());
}

void OvSyncManager::dumpDownloads(OvAuditDump& dump)
{
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    if (!m_downloads.requested.empty()) {
        dump.beginElement(L"download_set");
        dump.addAttribute(L"size", static_cast<uint32_t>(m_downloads.requested.size()));
        for (const auto& entry : m_downloads.requested) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", entry.first);
            dump.endElement();
        }
        dump.endElement();
    }
    if (OvFileTransferChannel* channel = m_transferRuntime->fileChannel(OvSyncTransferRuntime::DOWNLOAD))
        channel->dumpState(dump);
}

