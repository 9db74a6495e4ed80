// The serving side's state of one served "PushFile" request, and the
// receiver of the "GetFile" reply that pulls the pushed bytes into the
// version's storage file. The context travels along the push's steps and is
// freed with the last one that holds it; the receiver holds it (and the file
// group) while the bytes arrive and hands both to the channel's completion
// or failure task (or, when the bytes are written behind, to the writer's
// outcome). Runs on the connection's thread; owned by the channel.
#pragma once

#include <cstdint>
#include <memory>

#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileMsg.h"
#include "OvFileSaver.h"
#include "OvMessageHeader.h"
#include "OvPushQuotaLedger.h"
#include "OvReceivedHash.h"

struct OvPushRequestContext {
    OvPushRequestContext(std::unique_ptr<OvFileMsg> received, const OvMessageHeader& header)
        : request(std::move(received)), requestHeader(header)
    {
    }

    std::unique_ptr<OvFileMsg> request;
    // Every reply to the push is addressed with it.
    OvMessageHeader requestHeader;
    // Set once the lookup found the version; the receiver holds it while
    // the bytes arrive.
    std::unique_ptr<OvFileGroup> fileGroup;
    // The push completed without receiving bytes.
    bool matched = false;
    // The Merkle hash of the stored file's bytes as the pull wrote them
    // (held prefix included); null when none was taken.
    std::unique_ptr<OvReceivedHash> receivedHash;
    // The push's total size, held against the owner's quota from the check
    // that accepted it until its final reply (given back with the context
    // when the push ends without one).
    std::unique_ptr<OvPushQuotaLedger::Reservation> quotaReservation;
};

class OvUploadReceiver : public OvFileSaver {
public:
    OvUploadReceiver(OvFileChannel* channel, std::unique_ptr<OvPushRequestContext> context, int64_t offset,
                     int64_t size);
    // The channel closed mid-pull: the bytes that arrived stay in the storage
    // file, whose key the group already holds, so that the next push resumes
    // after them; no reply goes out and nothing is marked present.
    void notifyClose() override;

protected:
    void handleComplete() override;
    void handleFailure(const OvFileChanStatus& status) override;
    // Into a storage service the bytes are written on the channel's task
    // thread, and the push's outcome follows there. A large pull into a
    // local file is written there too: the connection's thread then only
    // receives, which is what bounded the pull (a 1 GiB pull written there
    // was shorter in 20 of 24 runs alternated with one written here).
    bool canWriteBehind() const override { return true; }
    bool canWriteLocalBehind() const override { return true; }
    StoredOutcome takeStoredOutcome() override;

private:
    // Gives the group back to the context and the context to the caller.
    std::unique_ptr<OvPushRequestContext> takeContext();

    std::unique_ptr<OvPushRequestContext> m_context;
    int64_t m_startMs;
};
