// The download side of the sync manager: the versions asked for over the
// download file channels (lanes), until the file syncer sees them arrive or stop
// being wanted.
#include "OvSyncManager.h"

#include <algorithm>
#include <vector>

#include <ace/Guard_T.h>

#include "OvAuditDump.h"
#include "OvFileTransferChannel.h"
#include "OvFileGroup.h"
#include "OvLog.h"
#include "OvSyncTransferRuntime.h"

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Takes over a file group and asks the download channels for each of its versions that still needs
// its file and is not in m_downloads.requested yet. It first gathers the wanted keys, then hands
// each to a lane chosen by quietestDownloadLane, connecting that lane's channel when there is
// none. The requested set is what stops a repeated call from asking twice; entries stay there
// until cancelDownload takes them out or the transfers are cleared.
void OvSyncManager::handleDownloadRequest(std::unique_ptr<OvFileGroup> group)
{
    // The lock belongs to the runtime, so the pointer has to be tested before there is anything to
    // lock.
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    const OvPath groupPath = group->getPath();
    OV_LOG(s_plog, 8, L"handleDownloadRequest: " << groupPath.getPath());
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"handleDownloadRequest: not running");
        return;
    }
    // Gathered before anything is sent, because the sending loop has to know which request is the
    // last, and a call that finds nothing new must leave a scheduled idle close alone.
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
    // Kept so that a replaced channel can ask for these versions again.
    std::shared_ptr<const OvFileGroup> kept(group->cloneGroup());
    for (size_t i = 0; i < wanted.size(); ++i) {
        m_downloads.requested[wanted[i].second] = kept;
        const int lane = quietestDownloadLane();
        // Recorded before the next version is placed, so quietestDownloadLane also counts the
        // versions this very loop has handed out. With outstanding loads of 2, 0 and 1, three new
        // versions go to lanes 1, 1 and 2, leaving 2 on each.
        m_downloads.lanes[wanted[i].second] = lane;
        if (!m_transferRuntime->fileChannel(OvSyncTransferRuntime::DOWNLOAD, lane)) {
            OV_LOG(s_plog, 8, L"handleDownloadRequest: connecting file channel " << lane);
            m_transferRuntime->connectFileChannel(OvSyncTransferRuntime::DOWNLOAD, lane);
        }
        OV_LOG(s_plog, 9, L"handleDownloadRequest: inserting pathid " << wanted[i].second << L" on lane " << lane);
        // Every request owns a group: clones for all but the last, which
        // takes the one handed in.
        std::unique_ptr<OvFileGroup> own = i + 1 < wanted.size() ? group->cloneGroup() : std::move(group);
        if (OvFileTransferChannel* channel = m_transferRuntime->fileChannel(OvSyncTransferRuntime::DOWNLOAD, lane))
            channel->initiateDownload(std::move(own), wanted[i].first);
    }
}

// Counts the entries of m_downloads.lanes per lane and returns the first lane with the lowest
// count, so a tie goes to the lower number. The lane count is held between 1 and kOvTransferLanes,
// which keeps the vector non-empty and min_element valid. Recorded lanes outside that range are
// left out of the count. The caller must hold the manager lock.
int OvSyncManager::quietestDownloadLane() const
{
    // A connection sends one file at a time: a version asked for on the lane
    // with the fewest outstanding requests does not wait behind a large file
    // on another lane.
    const int lanes = std::max(1, std::min(m_transferRuntime->laneCount(), kOvTransferLanes));
    std::vector<int> load(static_cast<size_t>(lanes), 0);
    for (const auto& entry : m_downloads.lanes)
        if (entry.second >= 0 && entry.second < lanes)
            ++load[static_cast<size_t>(entry.second)];
    return static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
}

// Takes versions out of the download set, whether their files have arrived or are no longer
// wanted. A transfer under way is stopped by replacing its lane's channel, and what else that lane
// carried is then requested again from the groups kept in m_downloads.requested. Once the set is
// empty the idle close is scheduled.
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
    int replaced = -1;
    const_cast<OvFileGroup&>(group).forEachFileInfo([&](const OvString& fileKey, OvFileInfo& version) {
        const OvString key = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
        auto found = m_downloads.requested.find(key);
        if (found == m_downloads.requested.end())
            return true;
        m_downloads.requested.erase(found);
        auto lane = m_downloads.lanes.find(key);
        const int onLane = lane != m_downloads.lanes.end() ? lane->second : 0;
        if (lane != m_downloads.lanes.end())
            m_downloads.lanes.erase(lane);
        erased = true;
        // With the local copy there, dropping the entries is enough. A version still lacking it
        // may be in transfer, and that costs its lane the connection.
        if (version.haveLocalCopy()) {
            OV_LOG(s_plog, 8, L"cancelDownload: download complete: " << groupPath.getPath() << L":" << fileKey);
            return true;
        }
        OV_LOG(s_plog, 8, L"cancelDownload: found active download with key " << fileKey);
        replaceFileChannel(OvSyncTransferRuntime::DOWNLOAD, onLane);
        replaced = onLane;
        return false;
        return true;
    });
    if (replaced >= 0) {
        // The old channel's transfers are abandoned with it: whatever else
        // was asked for on its lane is asked for again on the new channel, or
        // it would wait in the download set until sync stopped. The other
        // lanes' transfers go on.
        OvFileTransferChannel* channel = m_transferRuntime->fileChannel(OvSyncTransferRuntime::DOWNLOAD, replaced);
        for (const auto& entry : m_downloads.requested) {
            OvPath otherGroup;
            OvString otherKey;
            auto lane = m_downloads.lanes.find(entry.first);
            if (lane != m_downloads.lanes.end() && lane->second != replaced)
                continue;
            m_downloads.lanes[entry.first] = replaced;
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

// Counts what has been asked for and not yet taken out by cancelDownload, so a file that has
// arrived still counts until that call.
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
    // Runs to kOvTransferLanes and not to the current lane count, so a channel on a higher lane
    // still shows up in the dump.
    for (int lane = 0; lane < kOvTransferLanes; ++lane)
        if (OvFileTransferChannel* channel = m_transferRuntime->fileChannel(OvSyncTransferRuntime::DOWNLOAD, lane))
            channel->dumpState(dump);
}

