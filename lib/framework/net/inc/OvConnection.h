// One TCP or SSL connection to a peer, seen from the protocol: the bytes that
// arrive and wait to be written, the message being parsed, three priority
// queues of outgoing messages, the file payload being sent, the channels
// multiplexed on it (channel 0 is its protocol channel), its timers and its
// upload throttle. Abstract: OvConnectionT puts it on the event loop over a
// plain or an SSL socket and implements the virtual operations.
//
// Reference counted: the count starts at one reference, released last by
// tearDown; every scheduled timer and every OvConnectionRef holds one more.
//
// Locks (each recursive): the output lock guards the output buffer, the
// queues, the file payload, the write-watchdog id and the events that writing
// produced; the input lock is held for a whole input callback and while open
// tells the protocol channel; the channel-table lock is held while a message
// is delivered (never while the teardown tells the channels of the loss); the
// idle, delayed-connect, close, timer and setup-state locks guard one item
// each. Order: input lock, then channel-table lock, then a channel's own
// locks (OvMessageChannel), then the output lock (its throttle's lock
// inside); idle lock, then timer lock. The output lock is a leaf towards the
// rest of the system: nothing is published or called back under it (events
// that writing produces wait in the connection and are published once it is
// released), and no channel lock is taken under it. Traffic that input
// produces is published after the input lock is released. The input lock
// comes before any of the others and before the event loop's own (open
// registers and the teardown unregisters under it). Timers are
// scheduled only under the timer lock, so none is scheduled after tearDown.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Time_Value.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvMessage.h"
#include "OvString.h"

class OvBandwidthThrottle;
class OvLogger;
class OvMessageChannel;
class OvPayloadFeed;
class OvPlatformEvent;
class OvProtoChannelBase;
class OvURLHandle;
struct OvConnectionSetupState;

class OvConnection {
public:
    enum TimerType {
        TIMER_TIMEOUT = 0,
        TIMER_DELAYED_CONNECT = 1,
        TIMER_HEARTBEAT = 2,
        TIMER_THROTTLED_WRITE = 3,
        TIMER_LOGIN_DEADLINE = 4,
        TIMER_RESUME_INPUT = 5
    };

    static constexpr uint32_t kSegmentSize = 32768;
    static constexpr uint32_t kReadSize = 32768;
    static constexpr uint32_t kFileChunkSize = 32768;
    static constexpr int kWriteTimeoutSeconds = 300;
    static constexpr uint32_t kProtoErrorMsgId = 666;
    static constexpr uint64_t kUnknownSize = UINT64_MAX;

    using Lock = ACE_Recursive_Thread_Mutex;
    using Guard = ACE_Guard<Lock>;
    using ProtoChannelFactory = std::function<std::unique_ptr<OvProtoChannelBase>(OvConnection&)>;

    // The setup state with its lock held until this goes away.
    class SetupStateAccess {
    public:
        SetupStateAccess(Lock& lock, const std::unique_ptr<OvConnectionSetupState>& state);
        SetupStateAccess(SetupStateAccess&& other) noexcept;
        ~SetupStateAccess();
        SetupStateAccess(const SetupStateAccess&) = delete;
        SetupStateAccess& operator=(const SetupStateAccess&) = delete;
        OvConnectionSetupState* get() const { return m_state; }

    private:
        Lock* m_lock;
        OvConnectionSetupState* m_state;
    };

    // What makes the protocol channel of a connection built without one;
    // returns the factory it replaces.
    static ProtoChannelFactory setProtoChannelFactory(ProtoChannelFactory factory);

    // Takes the protocol channel; null asks the installed factory.
    explicit OvConnection(std::unique_ptr<OvProtoChannelBase> protoChannel = nullptr);
    virtual ~OvConnection();
    OvConnection(const OvConnection&) = delete;
    OvConnection& operator=(const OvConnection&) = delete;

    // --- implemented by the socket template ---------------------------
    virtual void addReference() = 0;
    // Deletes the connection when the count reaches zero.
    virtual void removeReference() = 0;
    // Cancels the timer (when timers may still be used) and releases the
    // reference the timer held, also when it had already fired.
    virtual void cancelTimer(long timerId) = 0;
    // A one-shot timer of the given type holding one reference; -1 after
    // tearDown. Throws OvSysException when the event loop refuses.
    virtual long scheduleTimer(const ACE_Time_Value& delay, int type) = 0;
    virtual void tearDown() = 0;
    // Writes what can be written; releases the guard. Returns 0 while output
    // remains (write interest kept or registered), -1 when done or failed.
    virtual int purgeMsgQ(bool fromOutputCallback, Guard& guard) = 0;
    // Sends the output buffer's bytes; returns the count sent.
    virtual uint32_t purgeBuffer(bool& wouldBlock, bool& error) = 0;
    // Leaves the event loop, which leads to the teardown. Returns -1.
    virtual int close(u_long flags) = 0;

    // --- outgoing messages --------------------------------------------
    // Takes the message; with flush it is written at once unless the
    // throttle holds output back.
    void queueMessage(std::unique_ptr<OvMessage> message, bool flush);
    void flush();
    // Writes buffered bytes, then files and queued messages (priority 2, 1,
    // 0) until the socket blocks or nothing is left. Output lock held.
    uint32_t bufferAndSendData(bool& wouldBlock, bool& error);
    // Moves one queue into the output buffer; stops at a file payload. 0 or
    // -1 on failure (the failing message stays queued).
    int bufferMessages(int priority);
    // Whether the output waiting for the peer is past the peer limits' bound
    // (logged once); output lock held.
    bool pendingOutputOverLimit();
    // Buffers the next chunk of the file payload in progress; false on error.
    bool bufferFile();

    // --- incoming messages --------------------------------------------
    // Parses and delivers what the input buffer holds, until input is
    // paused. Input lock held.
    void processInputBuf();
    // Back-pressure for a receiver whose bytes go on to something slower
    // than the socket: called while a message is delivered (input lock
    // held), it stops reading and delivering after the current chunk; what
    // was read stays buffered. resumeInput (any thread, no lock of this
    // connection held) lets the event loop go on: the buffered bytes first,
    // then the socket.
    void pauseInput();
    void resumeInput();
    bool isInputPaused();
    void processFileChunk(OvMessageChannel* channel);

    // --- channels ------------------------------------------------------
    OvMessageChannel* findChannel(uint32_t id);
    void addChannel(OvMessageChannel* channel);
    void removeChannel(OvMessageChannel* channel);
    void openChannel(uint32_t id);
    // Returns once no message is being delivered to a channel of this
    // connection (each delivery holds the channel-table lock): a channel
    // that has left the table is then reached by no delivery any more.
    void waitForDelivery();
    void markChannelsFailed();
    OvProtoChannelBase* getProtoChannel() const { return m_protoChannel.get(); }

    // --- peer ------------------------------------------------------------
    void setPeer(const OvString& host, int port);
    const OvString& getPeerHost() const { return m_peerHost; }
    int getPeerPort() const { return m_peerPort; }
    const OvString& getPeerText() const { return m_peerText; }

    // --- timers ----------------------------------------------------------
    void scheduleDelayedConnect(int seconds);
    // Arms the write watchdog unless it is armed, and notes progress.
    void scheduleWriteTimer();
    // How long output may make no progress before the connection times out
    // (300 seconds unless set).
    void setWriteTimeout(const ACE_Time_Value& timeout);
    // Arms the idle timer afresh for the whole interval (none when the
    // interval is zero), counting from now.
    void rescheduleIdleTimer();
    // Input arrived: the idle timer, armed once, counts from here. Moving the
    // timer itself on every input would take the event loop's lock twice a
    // message, each time waking the thread that waits for events.
    void noteInput();
    void setIdleTimeout(const ACE_Time_Value& interval);
    void setHeartbeatInterval(const ACE_Time_Value& interval);
    // Zero until a heartbeat or idle timeout is set.
    ACE_Time_Value getHeartbeatInterval() const { return m_heartbeatInterval; }
    ACE_Time_Value getIdleTimeout();
    void changeHeartbeatInterval(const ACE_Time_Value& interval);
    void handleHeartbeatTimer();
    // An accepted connection whose peer has not logged in within the time
    // is told why and closed; the deadline holds whatever the peer sends
    // meanwhile (heartbeats included).
    void scheduleLoginDeadline(const ACE_Time_Value& deadline);
    void handleLoginDeadline();
    void handleThrottledWriteTimer();
    void handleTimeout();

    // --- closing ---------------------------------------------------------
    // Tells the peer why the connection ends ("ov_proto_error", id 666), then
    // closes.
    void sendProtoError(uint32_t status, const OvString& text);
    // Asks for the teardown once; later calls do nothing.
    void scheduleTeardown();
    bool isClosing();
    // Returns once every teardown asked for so far has been handed to the
    // group that runs it. A close that finds its connection already closing
    // returns at once, while the thread that began the teardown may still be
    // handing it over: whoever then waits for the teardown group waits here
    // first, or could find the group empty and miss it. Never call while
    // handing over a teardown (the hand-over must not wait for anyone).
    static void awaitTeardownHandOvers();
    SetupStateAccess getSetupState();
    std::unique_ptr<OvConnectionSetupState> extractSetupState();
    void setSetupState(std::unique_ptr<OvConnectionSetupState> state);
    void closeWithoutRetry();
    // An incoming connection that was never entered with the connection
    // manager (its accept failed, or it was refused): its teardown has
    // nothing to remove there.
    void markNotEntered() { m_notEntered = true; }
    bool isNotEntered() const { return m_notEntered; }
    // Why the connection manager refuses this incoming connection; the peer
    // is told before the connection closes. Set only while it is opened.
    void setRefusal(const OvString& text) { m_refusal = text; }

    Lock& getOutputLock() { return m_outputLock; }
    OvBandwidthThrottle& getThrottle() { return *m_throttle; }

    static OvLogger* s_plog;

protected:
    // Publishes the traffic of one socket read or write; no lock held.
    void publishNetworkEvent(uint32_t bytes, bool incoming);
    // Takes what writing produced for publishing (output lock held), and
    // publishes it (no lock held).
    struct OutputEvents {
        uint64_t bytesWritten = 0;
        std::vector<std::unique_ptr<OvPlatformEvent>> events;
    };
    OutputEvents takeOutputEvents();
    void publishOutputEvents(OutputEvents events);
    // Refuses a message whose announced body and file payload exceed what
    // the protocol channel allows now (before the login: a small limit), so
    // that nothing is buffered for it. Input lock held.
    void checkInputLimit();
    // Marks the write watchdog among the timeout timers it shares type 0 with.
    static constexpr int kWatchdogFlag = 0x100;
    // Marks the time-out of an incoming SSL handshake.
    static constexpr int kHandshakeFlag = 0x200;
    // Marks the idle timer; the bits from kIdleArmingShift up carry which
    // arming of it fired, so that a timer replaced while it fired knows it
    // is no longer the armed one.
    static constexpr int kIdleFlag = 0x400;
    static constexpr int kIdleArmingShift = 16;
    static constexpr int kIdleArmingMask = 0x7fff;
    // The timer type without the marks above.
    static constexpr int kTimerTypeMask = 0xff;
    // The idle timer fired: true when input came within the interval (the
    // timer is armed again for the rest) or it was no longer the armed one,
    // false to time out, with the timer's id taken and its reference left to
    // the caller. marked: the fired timer's type and marks.
    bool handleIdleTimer(int marked);
    // Arms the idle timer for delay (idle lock held).
    void armIdleTimer(const ACE_Time_Value& delay);
    // The write watchdog fired: true when output progressed within the
    // period (the watchdog is armed again for the rest), false to time out,
    // with the timer's id taken and its reference left to the caller.
    bool handleWriteWatchdog();
    void armWriteWatchdog(const ACE_Time_Value& delay);
    // Takes a timer id out of its slot under its lock (-1 when none).
    static long takeTimerId(Lock& lock, long& slot);

    Lock m_timerLock;
    bool m_bCanScheduleTimer = true;

    Lock m_closeLock;
    bool m_closing = false;
    // Mirrors m_closing for the input loop, which holds the input lock and
    // must not take the close lock under it.
    std::atomic<bool> m_closeBegun{false};

    Lock m_delayedConnectLock;
    long m_delayedConnectTimerId = -1;

    Lock m_idleLock;
    long m_idleTimerId = -1;
    ACE_Time_Value m_idleInterval;
    int m_idleArming = 0; // counts the armings of the idle timer (idle lock)
    std::atomic<int64_t> m_lastInputMs{0};

    // The event loop's part of resumeInput: unpauses and reads on.
    virtual void continueInput() = 0;
    // The file payload sources the connection holds (the one being sent and
    // the queued ones), taken out for release at the teardown: a source read
    // ahead by another thread stops once its reader goes. Output lock held.
    std::vector<std::unique_ptr<OvURLHandle>> takePayloadSources();

    Lock m_inputLock;
    bool m_inputPaused = false; // input lock
    OvBuf m_inBuf;
    OvBufCursor m_inWrite;
    OvBufCursor m_inRead;
    OvMessage m_inMessage;
    uint64_t m_fileConsumed = 0;

    Lock m_outputLock;
    OvBuf m_outBuf;
    OvBufCursor m_outWrite;
    OvBufCursor m_outRead;
    std::deque<std::unique_ptr<OvMessage>> m_queues[3];
    // Bytes of the messages in m_queues (header and body).
    uint64_t m_queuedBytes = 0;
    std::unique_ptr<OvURLHandle> m_readTxn;
    // The read-ahead behind m_readTxn, when it is one (its device's).
    OvPayloadFeed* m_feed = nullptr;
    OvString m_fileKey;
    uint64_t m_fileBuffered = kUnknownSize;
    uint64_t m_fileExpected = kUnknownSize;
    int64_t m_lastProgressMs = 0;
    long m_writeTimerId = -1;
    int64_t m_writeProgressMs = 0;
    int64_t m_writeTimeoutMs = int64_t(kWriteTimeoutSeconds) * 1000;
    OutputEvents m_outputEvents;

    Lock m_channelTableLock;
    std::vector<OvMessageChannel*> m_channels;

    Lock m_setupStateLock;
    std::unique_ptr<OvConnectionSetupState> m_setupState;

    ACE_Time_Value m_heartbeatInterval;
    std::atomic<bool> m_notEntered{false};
    OvString m_refusal;
    std::unique_ptr<OvProtoChannelBase> m_protoChannel;
    OvString m_peerHost;
    int m_peerPort = 0;
    OvString m_peerText;
    std::unique_ptr<OvBandwidthThrottle> m_throttle;
    // The peer limits' bound on output waiting for the peer, read when the
    // connection is made.
    const uint64_t m_maxPendingOutputBytes;
};

// The prefix of a connection's log lines: peer text, identity, " - ".
#define OV_CONN_LOG(level, expr)                                                                                  \
    OV_LOG(OvConnection::s_plog, level, m_peerText << L" (" << static_cast<const void*>(this) << L") - " << expr)
