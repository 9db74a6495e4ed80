// Receives the reply to a download's "GetFile" into the version's storage
// file: a completed transfer becomes the channel's completion task, a failed
// one a failure report, and one that the channel's close cut short is
// recorded as the partial download it is. Progress is published as
// "file_upload_status" events of type 1, at most once a second and once at
// the end. Runs on the connection's thread; owned by the channel.
#pragma once

#include <cstdint>
#include <memory>

#include "OvFileSaver.h"

class OvDownloadReceiver : public OvFileSaver {
public:
    OvDownloadReceiver(OvFileChannel* channel, std::unique_ptr<OvFileGroup> group, const OvString& fileKey,
                       int64_t offset, int64_t size);
    // Without an outcome (the channel closed first, or dropped the request)
    // the bytes received so far are recorded by the channel's completion
    // task.
    ~OvDownloadReceiver() override;
    // The channel closes: the interruption is queued for recording now,
    // before the channel waits for its work, rather than when the closing
    // code frees the handler after that.
    void notifyClose() override;

protected:
    void handleComplete() override;
    void handleFailure(const OvFileChanStatus& status) override;
    void notifyProgress(int64_t position) override;
    // A large download into a local file is written on the channel's task
    // thread, and its completion or failure is recorded there.
    bool canWriteLocalBehind() const override { return true; }
    StoredOutcome takeStoredOutcome() override;

private:
    void recordInterruption();
    // Logs the failure and reports it to the channel's listener (fatal
    // unless a temporary error).
    static void reportFailure(OvFileChannel& channel, std::unique_ptr<OvFileGroup> group, const OvString& fileKey,
                              const OvFileChanStatus& status);

    int64_t m_total;
    uint32_t m_lastProgressMs;
};
