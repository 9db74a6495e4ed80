// The client end of the volume bootstrap channel: a new local volume asks the
// service for a volume id that is unique across the service before it can
// create records. The local volume's first start creates it, calls bootstrap
// on the thread that opens the volume and deletes it once the volume is open.
// The service answers with its own channel class registered under this
// channel's type name. Response handlers run on event-loop threads and only
// release the waiting caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <ace/Thread_Mutex.h>

#include "OvMessageChannel.h"
#include "OvServerAddr.h"

class OvLogger;

class OvVolumeBootstrapChannel : public OvMessageChannel {
public:
    // Waits between failed attempts, doubling from the first to the last.
    static constexpr int kFirstRetrySeconds = 2;
    static constexpr int kMaxRetrySeconds = 64;

    OvVolumeBootstrapChannel();
    ~OvVolumeBootstrapChannel() override;

    // Blocks until the service has handed out a volume id, never 0. The
    // first call connects to the volume manager's server address (reconnect
    // on loss, shared connection) unless the channel already has a
    // connection. Every attempt publishes a "volumeBootstrap" event with its
    // id (0 when it failed: the connection reset, the service answered with
    // an error or with 0); a failed attempt is repeated after a wait that
    // doubles from 2 s to at most 64 s. Throws OvVolumeException when the
    // channel is closed or failed (its login cannot proceed, or the service
    // refused to create its end), since no answer can come then.
    uint32_t bootstrap();

    // Replaces the wait between attempts (tests; null restores the sleep).
    void setRetryWait(std::function<void(int seconds)> wait);

    // Gives up every bootstrap in progress in this process, its wait for an
    // answer or for the next attempt, and makes every later one throw at
    // once, until allowBootstraps: a client that is going away must not
    // keep a thread waiting for a service that may never answer.
    static void cancelBootstraps();
    static void allowBootstraps();
    static bool bootstrapsCancelled();

    OvString getPeerObjectType() const override;
    // A channel that failed releases the waiting caller.
    void notifyStatusListeners() override;

    static OvLogger* s_plog;

    // What one request waits for (defined with the channel).
    struct Attempt;

private:
    bool hasEnded();
    // Ends the attempt waiting now, if any, as if the channel had closed.
    void giveUpAttempt();

    bool m_connected = false;
    std::function<void(int seconds)> m_retryWait;
    // The request waiting now, if any. A leaf lock, also taken under the
    // channel lock.
    ACE_Thread_Mutex m_attemptLock;
    std::shared_ptr<Attempt> m_attempt;
};
