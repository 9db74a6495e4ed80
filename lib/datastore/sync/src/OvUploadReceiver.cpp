/*
 * Carries one push from the arrival of its bytes to the channel's answer. The context moves from
 * the constructor into the receiver and leaves it through takeContext(), either inside a queued
 * completion or failure task or inside the function that takeStoredOutcome() returns. From then on
 * m_context is null, which notifyClose() reads as a push whose outcome is already on its way.
 */
#include "OvUploadReceiver.h"

#include <chrono>
#include <memory>
#include <utility>

#include "OvFileChannel.h"
#include "OvLog.h"
#include "OvTask.h"

namespace {

// Steady time, so a change of the wall clock can't distort a duration. Only differences mean
// anything: a start at 5000 and an end at 7500 give 2500 ms.
int64_t uploadReceiverClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class OvUploadReceiverCompletionTask : public OvTask {
public:
    OvUploadReceiverCompletionTask(OvFileChannel* channel, std::unique_ptr<OvPushRequestContext> context,
                                   int64_t offset, int64_t written, int64_t elapsedMs)
        : OvTask(0), m_channel(channel), m_context(std::move(context)), m_offset(offset), m_written(written),
          m_elapsedMs(elapsedMs)
    {
    }
    void execute() override
    {
        m_channel->notifyUploadTransferComplete(std::move(m_context), m_elapsedMs, m_offset, m_written, true);
    }

private:
    // Not owned: the channel has to outlive the queued task.
    OvFileChannel* m_channel;
    std::unique_ptr<OvPushRequestContext> m_context;
    int64_t m_offset;
    int64_t m_written;
    int64_t m_elapsedMs;
};

class OvUploadReceiverFailureTask : public OvTask {
public:
    // The status is rebuilt from its code and text, so the task holds its own when it runs after
    // handleFailure() has returned.
    OvUploadReceiverFailureTask(OvFileChannel* channel, std::unique_ptr<OvPushRequestContext> context,
                                const OvFileChanStatus& status)
        : OvTask(0), m_channel(channel), m_context(std::move(context)), m_status(status.getStatus(), status.getText())
    {
    }
    void execute() override { m_channel->handleUploadReceiveFailure(std::move(m_context), m_status); }

private:
    OvFileChannel* m_channel;
    std::unique_ptr<OvPushRequestContext> m_context;
    OvFileChanStatus m_status;
};

} // namespace

// The base class is initialised before m_context, so the file group and the key are taken from the
// context while the parameter still owns it. Moving the context any earlier would leave the base
// initialiser a null pointer.
OvUploadReceiver::OvUploadReceiver(OvFileChannel* channel, std::unique_ptr<OvPushRequestContext> context,
                                   int64_t offset, int64_t size)
    : OvFileSaver(channel, std::move(context->fileGroup), context->request->getFileKey(), offset, size),
      m_context(std::move(context)), m_startMs(uploadReceiverClockMs())
{
    // Only an announced hash is checked; its check then costs no second read.
    if (m_context->request->getHash())
        hashWhileWriting();
}

// Works once: the move leaves m_context null, and a later call returns null. The group goes back
// first, because afterwards there is no context here to put it into.
std::unique_ptr<OvPushRequestContext> OvUploadReceiver::takeContext()
{
    if (m_context)
        m_context->fileGroup = std::move(group());
    return std::move(m_context);
}

void OvUploadReceiver::notifyClose()
{
    if (!m_context)
        return;
    // The push ends here unanswered: its quota goes back at once, not only
    // once the bytes written behind are closed.
    if (m_context->quotaReservation)
        m_context->quotaReservation->release();
    if (writingBehind()) {
        // Said once the writer has closed the file, after what was handed
        // over: the bytes it counts are then all stored, and a resumption
        // that measures the file finds them.
        OvFileChannel* const channel = this->channel();
        // Copied into the function together with the channel pointer, so that it needs nothing of
        // this receiver when it runs.
        const OvString version = versionText();
        endBehind(false, [channel, version](const OvFileChanStatus*, int64_t written, std::unique_ptr<OvReceivedHash>) {
            OV_LOG(OvFileChannel::s_plog, 6, channel->logPrefix() << L"upload of " << version << L" cut short after "
                                                                   << written << L" bytes");
        });
    } else {
        OV_LOG(OvFileChannel::s_plog, 6, channel()->logPrefix() << L"upload of " << versionText()
                                                                << L" cut short after " << getWritten() << L" bytes");
        finishTransaction(false);
    }
    m_context.reset();
}

void OvUploadReceiver::handleComplete()
{
    // Measured before the task is queued, so its wait in the queue doesn't count as transfer time.
    const int64_t elapsed = uploadReceiverClockMs() - m_startMs;
    // The hash has to be stored before takeContext() below empties m_context.
    if (m_context)
        m_context->receivedHash = takeReceivedHash();
    channel()->queueTask(
        new OvUploadReceiverCompletionTask(channel(), takeContext(), getOffset(), getWritten(), elapsed));
}

OvFileSaver::StoredOutcome OvUploadReceiver::takeStoredOutcome()
{
    if (m_context)
        m_context->receivedHash = takeReceivedHash();
    // Held through a shared pointer: the outcome is a copyable function.
    auto context = std::make_shared<std::unique_ptr<OvPushRequestContext>>(takeContext());
    // The context has gone out already, so there is no outcome left to report.
    if (!*context)
        return nullptr;
    OvFileChannel* const channel = this->channel();
    const int64_t offset = getOffset();
    const int64_t written = getWritten();
    const int64_t startMs = m_startMs;
    // Captures values instead of the receiver, and can run only once since the first call empties
    // the shared context. Unlike handleComplete(), it reads the clock when it runs, so the elapsed
    // time includes the writing behind.
    return [channel, context, offset, written, startMs](const OvFileChanStatus* failure, int64_t,
                                                         std::unique_ptr<OvReceivedHash> hash) {
        std::unique_ptr<OvPushRequestContext> taken = std::move(*context);
        // The thread that hashed the file behind the writer holds the hash.
        if (hash)
            taken->receivedHash = std::move(hash);
        // The channel is called directly here, without a task of its own as in handleFailure(),
        // since this function already runs where the outcome belongs.
        if (failure)
            channel->handleUploadReceiveFailure(std::move(taken), *failure);
        else
            channel->notifyUploadTransferComplete(std::move(taken), uploadReceiverClockMs() - startMs, offset,
                                                  written, true);
    };
}

void OvUploadReceiver::handleFailure(const OvFileChanStatus& status)
{
    channel()->queueTask(new OvUploadReceiverFailureTask(channel(), takeContext(), status));
}
