#include "OvVolumeBootstrapChannel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvBootstrapMsg.h"
#include "OvCountdown.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvResponseHandlerT.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

OvLogger* OvVolumeBootstrapChannel::s_plog = ovGetLogger(L"datastore.local_volume");

// What one attempt waits for: the id, and whether the channel ended under
// it. Shared by the caller and the handler, which a delivery in progress may
// keep after the caller has gone on.
struct OvVolumeBootstrapChannel::Attempt {
    // The first outcome counts; a reset racing a reply changes nothing.
    void finish(uint32_t id, bool channelClosed)
    {
        {
            ACE_Guard<ACE_Thread_Mutex> guard(lock);
            if (finished)
                return;
            finished = true;
            volumeId = id;
            closed = channelClosed;
        }
        done.countDown();
    }

    ACE_Thread_Mutex lock;
    bool finished = false;
    OvCountdown done{1};
    uint32_t volumeId = 0;
    bool closed = false;
};

namespace {

using Attempt = OvVolumeBootstrapChannel::Attempt;

// The bootstraps in progress, for cancelBootstraps. The registry's lock
// comes before a channel's attempt lock.
struct BootstrapRegistry {
    std::mutex lock;
    std::condition_variable cancelled;
    std::set<OvVolumeBootstrapChannel*> running;
    // Written under the lock, read without it by a bootstrap that has just
    // published its attempt.
    std::atomic<bool> cancel{false};
};

BootstrapRegistry& bootstrapRegistry()
{
    static BootstrapRegistry* const registry = new BootstrapRegistry(); // kept until process exit
    return *registry;
}

// Registers the channel's bootstrap for as long as it runs.
class RunningBootstrap {
public:
    explicit RunningBootstrap(OvVolumeBootstrapChannel* channel) : m_channel(channel)
    {
        BootstrapRegistry& registry = bootstrapRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.running.insert(m_channel);
    }
    ~RunningBootstrap()
    {
        BootstrapRegistry& registry = bootstrapRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.running.erase(m_channel);
    }
    RunningBootstrap(const RunningBootstrap&) = delete;
    RunningBootstrap& operator=(const RunningBootstrap&) = delete;

private:
    OvVolumeBootstrapChannel* m_channel;
};

// Created per request; the channel owns it while it waits.
class OvBootstrapResponseHdlr : public OvResponseHandlerT<OvVolumeBootstrapChannel, OvBootstrapMsg> {
public:
    OvBootstrapResponseHdlr(OvVolumeBootstrapChannel* channel, std::shared_ptr<Attempt> attempt)
        : OvResponseHandlerT(OvBootstrapMsg::kMessageType, channel), m_attempt(std::move(attempt))
    {
    }
    // A handler dropped unanswered (sent on a channel that closed meanwhile)
    // still releases its caller.
    ~OvBootstrapResponseHdlr() override { finish(0, true); }

    void handle(const OvMessageHeader&, std::unique_ptr<OvBootstrapMsg> message, OvConnection&) override
    {
        finish(static_cast<uint32_t>(message->id), false);
    }
    // The channel reconnects after a lost connection: this request is gone.
    void notifyReset(int) override
    {
        OV_LOG(OvVolumeBootstrapChannel::s_plog, 5, L"Channel error");
        finish(0, false);
    }
    // The service could not hand out an id; asking again may succeed.
    void handleErrorResponse(const OvMessageHeader& header, OvConnection&) override
    {
        OV_LOG(OvVolumeBootstrapChannel::s_plog, 5, L"volume bootstrap refused with status " << header.m_iStatus);
        finish(0, false);
    }
    // The channel closed: no answer will ever come, and the caller must not
    // wait for one.
    void notifyClose() override { finish(0, true); }

private:
    void finish(uint32_t volumeId, bool closed) { m_attempt->finish(volumeId, closed); }

    std::shared_ptr<Attempt> m_attempt;
};

} // namespace

OvVolumeBootstrapChannel::OvVolumeBootstrapChannel() = default;

// Closed here rather than by the base's destructor: a lost connection handled
// on a teardown thread calls this channel's virtual members, and close waits
// for that to end while the channel is still whole.
OvVolumeBootstrapChannel::~OvVolumeBootstrapChannel() { close(nullptr, true); }

OvString OvVolumeBootstrapChannel::getPeerObjectType() const
{
    return OvBootstrapMsg::kChannelType;
}

bool OvVolumeBootstrapChannel::hasEnded()
{
    const int state = getState();
    return state == CHANSTATE_CLOSED || state == CHANSTATE_FAILED;
}

void OvVolumeBootstrapChannel::notifyStatusListeners()
{
    OvMessageChannel::notifyStatusListeners();
    if (getState() != CHANSTATE_FAILED)
        return;
    std::shared_ptr<Attempt> waiting;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_attemptLock);
        waiting = m_attempt;
    }
    if (waiting)
        waiting->finish(0, true);
}

void OvVolumeBootstrapChannel::setRetryWait(std::function<void(int seconds)> wait)
{
    m_retryWait = std::move(wait);
}

void OvVolumeBootstrapChannel::cancelBootstraps()
{
    BootstrapRegistry& registry = bootstrapRegistry();
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.cancel = true;
        for (OvVolumeBootstrapChannel* channel : registry.running)
            channel->giveUpAttempt();
    }
    registry.cancelled.notify_all();
}

void OvVolumeBootstrapChannel::allowBootstraps()
{
    BootstrapRegistry& registry = bootstrapRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.cancel = false;
}

bool OvVolumeBootstrapChannel::bootstrapsCancelled() { return bootstrapRegistry().cancel; }

void OvVolumeBootstrapChannel::giveUpAttempt()
{
    std::shared_ptr<Attempt> waiting;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_attemptLock);
        waiting = m_attempt;
    }
    if (waiting)
        waiting->finish(0, true);
}

uint32_t OvVolumeBootstrapChannel::bootstrap()
{
    const RunningBootstrap running(this);
    if (bootstrapsCancelled())
        OV_THROW(OvVolumeException(L"volume bootstrap cancelled"));
    if (!m_connected) {
        m_connected = true;
        if (!getConnection()) {
            OV_LOG(s_plog, 6, L"Connecting to bootstrap server");
            connect(OvVolumeManager::instance()->getServerAddr(), true, true, 0);
        }
    }
    int retrySeconds = kFirstRetrySeconds;
    for (;;) {
        if (hasEnded())
            OV_THROW(OvVolumeException(L"volume bootstrap channel closed"));
        auto attempt = std::make_shared<Attempt>();
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_attemptLock);
            m_attempt = attempt;
        }
        OvBootstrapMsg request;
        const uint32_t msgId = sendRequest(makeMessage(request, OvBootstrapMsg::kMessageType, 0, 0),
                                           std::make_unique<OvBootstrapResponseHdlr>(this, attempt), nullptr, true);
        // A failure or a cancel that came before the attempt was visible
        // still ends it.
        if (hasEnded() || bootstrapsCancelled())
            attempt->finish(0, true);
        attempt->done.wait();
        removeResponseHandler(msgId);
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_attemptLock);
            m_attempt.reset();
        }
        OvPlatformEventManager::instance()->publish(new OvVolumeBootstrapEvent(attempt->volumeId));
        if (attempt->volumeId != 0) {
            OV_LOG(s_plog, 6, L"Got new volume ID: " << attempt->volumeId);
            return attempt->volumeId;
        }
        if (bootstrapsCancelled())
            OV_THROW(OvVolumeException(L"volume bootstrap cancelled"));
        if (attempt->closed)
            OV_THROW(OvVolumeException(L"volume bootstrap channel closed"));
        // A service that keeps failing is not asked again at once.
        OV_LOG(s_plog, 6, L"volume bootstrap failed, asking again in " << retrySeconds << L" s");
        if (m_retryWait) {
            m_retryWait(retrySeconds);
        } else {
            BootstrapRegistry& registry = bootstrapRegistry();
            std::unique_lock<std::mutex> guard(registry.lock);
            registry.cancelled.wait_for(guard, std::chrono::seconds(retrySeconds),
                                        [&] { return registry.cancel.load(); });
        }
        retrySeconds = std::min(retrySeconds * 2, kMaxRetrySeconds);
    }
}
