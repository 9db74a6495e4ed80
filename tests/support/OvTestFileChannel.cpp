/*
 * Records pushes and download requests in two lists that are never trimmed, so an index keeps
 * meaning the same entry. One mutex guards both lists, and each arrival wakes waiting tests
 * through a shared condition variable. A test waits for a count, inspects entry i, then calls
 * answer, which passes the chosen status to the sync manager.
 */
#include "OvTestFileChannel.h"

#include <chrono>

#include "OvAuditDump.h"
#include "OvSyncManager.h"

void OvTestFileChannel::initiateUpload(const OvPath& groupPath, const OvString& fileKey,
                                       std::unique_ptr<OvFileInfo> info, std::unique_ptr<OvFileHash> hash)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_uploads.push_back(Upload{groupPath, fileKey, std::move(info), std::move(hash)});
    m_changed.notify_all();
}

void OvTestFileChannel::initiateDownload(std::unique_ptr<OvFileGroup> group, const OvString& fileKey)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_downloads.push_back(Download{std::move(group), fileKey});
    m_changed.notify_all();
}

void OvTestFileChannel::dumpState(OvAuditDump& dump)
{
    dump.beginElement(L"test_file_channel");
    dump.endElement();
}

bool OvTestFileChannel::waitForUploads(size_t count, int seconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate is checked before sleeping and after each wake-up, so earlier arrivals count
    // and a download's wake-up does not end this wait early.
    return m_changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return m_uploads.size() >= count; });
}

bool OvTestFileChannel::waitForDownloads(size_t count, int seconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return m_downloads.size() >= count; });
}

size_t OvTestFileChannel::uploadCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uploads.size();
}

size_t OvTestFileChannel::downloadCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_downloads.size();
}

OvString OvTestFileChannel::uploadKey(size_t i)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uploads.at(i).groupPath.getPath() + L":" + m_uploads.at(i).fileKey;
}

OvString OvTestFileChannel::downloadKey(size_t i)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_downloads.at(i).group->getPath().getPath() + L":" + m_downloads.at(i).fileKey;
}

std::vector<uint8_t> OvTestFileChannel::uploadHash(size_t i)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const Upload& upload = m_uploads.at(i);
    return upload.hash ? upload.hash->getData() : std::vector<uint8_t>();
}

const OvFileGroup& OvTestFileChannel::downloadGroup(size_t i)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The reference outlives the lock because the group sits on the heap behind its unique_ptr:
    // later requests may move the vector's entries, but not the group.
    return *m_downloads.at(i).group;
}

void OvTestFileChannel::answer(size_t i, int status)
{
    OvPath groupPath;
    OvString fileKey;
    {
        // Copies are taken and the lock is dropped before the manager is told: a notification that
        // called back into this channel on the same thread would block on the non-recursive mutex.
        std::lock_guard<std::mutex> guard(m_lock);
        groupPath = m_uploads.at(i).groupPath;
        fileKey = m_uploads.at(i).fileKey;
    }
    if (status == PUSH_OK || status == PUSH_HASH_MATCH)
        m_manager.notifyUploadComplete(groupPath, fileKey, this);
    else
        m_manager.notifyUploadFailed(groupPath, fileKey, status, this);
}
