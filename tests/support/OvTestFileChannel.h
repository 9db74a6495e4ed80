// A file channel for tests of the upload queue and the download requests:
// records every push and request it is given, lets a test wait for them, and
// answers a push with the push status the test chooses, through the sync
// manager's notifications as a real channel does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "OvFileTransferChannel.h"
#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileInfo.h"

class OvSyncManager;

class OvTestFileChannel : public OvFileTransferChannel {
public:
    struct Upload {
        OvPath groupPath;
        OvString fileKey;
        std::unique_ptr<OvFileInfo> info;
        std::unique_ptr<OvFileHash> hash;
    };
    struct Download {
        std::unique_ptr<OvFileGroup> group;
        OvString fileKey;
    };

    // Answers go to manager.
    explicit OvTestFileChannel(OvSyncManager& manager) : m_manager(manager) {}

    void initiateUpload(const OvPath& groupPath, const OvString& fileKey, std::unique_ptr<OvFileInfo> info,
                        std::unique_ptr<OvFileHash> hash) override;
    void initiateDownload(std::unique_ptr<OvFileGroup> group, const OvString& fileKey) override;
    void dumpState(OvAuditDump& dump) override;

    // True when at least count pushes (requests) arrived within seconds.
    bool waitForUploads(size_t count, int seconds = 10);
    bool waitForDownloads(size_t count, int seconds = 10);
    size_t uploadCount();
    size_t downloadCount();
    // "group:key" of push (request) i.
    OvString uploadKey(size_t i);
    OvString downloadKey(size_t i);
    // Whether push i came with a hash, and its bytes.
    std::vector<uint8_t> uploadHash(size_t i);
    // The group given with request i (not null).
    const OvFileGroup& downloadGroup(size_t i);

    // Reports push i finished with status (0 and 6 complete, others fail).
    void answer(size_t i, int status);

private:
    OvSyncManager& m_manager;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Upload> m_uploads;
    std::vector<Download> m_downloads;
};
