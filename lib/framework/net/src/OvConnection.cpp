/*
 * Carries messages between a socket and the channels that share it. Outgoing messages wait in
 * priority queues under the output lock until bufferAndSendData serialises them into the output
 * buffer and writes it, with a file payload read in steps behind its header. Incoming bytes are
 * parsed into one reused message and delivered, under the channel table lock, to the channel its
 * header names. Timers watch for silence, stalled writes and a missing login, and send heartbeats.
 * Limits and time-outs end in close, and scheduleTeardown passes the connection to the supervisor.
 */
#include "OvConnection.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "OvBandwidthThrottle.h"
#include "OvConnectionSetupState.h"
#include "OvConnectionSupervisor.h"
#include "OvCountdown.h"
#include "OvEventLoop.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvMessageChannel.h"
#include "OvMessageException.h"
#include "OvPayloadFeed.h"
#include "OvPeerLimits.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvProtoChannelBase.h"
#include "OvStorageAccess.h"
#include "OvTimeUtil.h"
#include "OvURLHandle.h"

OvLogger* OvConnection::s_plog = ovGetLogger(L"framework.connection");

namespace {
std::mutex s_factoryLock;
// A function-local static, so that the slot exists at its first use even during static
// initialisation. Callers hold s_factoryLock.
OvConnection::ProtoChannelFactory& factorySlot()
{
    static OvConnection::ProtoChannelFactory s_factory;
    return s_factory;
}

// What a queued message holds in memory until it is buffered.
uint64_t queuedMessageBytes(const OvMessage& message)
{
    // The file payload is left out because it is read from its source as output goes. Widening
    // before the addition keeps the sum from wrapping at 32 bits.
    const OvMessageHeader& header = message.getHeader();
    return uint64_t(header.m_cbHeader) + header.m_cbRecord;
}
} // namespace

// Holds the setup-state lock for as long as the object lives, so the pointer stays valid against
// extractSetupState, setSetupState and closeWithoutRetry, which take the same lock. The state
// itself may be null.
OvConnection::SetupStateAccess::SetupStateAccess(Lock& lock, const std::unique_ptr<OvConnectionSetupState>& state)
    : m_lock(&lock), m_state(nullptr)
{
    // Read under the lock: a close without retry may drop the state meanwhile.
    m_lock->acquire();
    m_state = state.get();
}

// Passes on the duty to release: with its lock pointer null, the moved-from object's destructor
// does nothing, and one acquire is matched by one release.
OvConnection::SetupStateAccess::SetupStateAccess(SetupStateAccess&& other) noexcept
    : m_lock(other.m_lock), m_state(other.m_state)
{
    other.m_lock = nullptr;
    other.m_state = nullptr;
}

OvConnection::SetupStateAccess::~SetupStateAccess()
{
    if (m_lock)
        m_lock->release();
}

// Hands back the factory it replaces, so that a caller can restore it. Connections that already
// have their protocol channel are not affected.
OvConnection::ProtoChannelFactory OvConnection::setProtoChannelFactory(ProtoChannelFactory factory)
{
    std::lock_guard<std::mutex> guard(s_factoryLock);
    std::swap(factorySlot(), factory);
    return factory;
}

// Uses the protocol channel it is given, else asks the installed factory for one. With neither,
// m_protoChannel stays null, which is why the other methods test it. The output limit is copied
// here, so that queueMessage need not ask OvPeerLimits for each message.
OvConnection::OvConnection(std::unique_ptr<OvProtoChannelBase> protoChannel)
    : m_inBuf(false, kSegmentSize), m_inWrite(m_inBuf), m_inRead(m_inBuf), m_outBuf(false, kSegmentSize),
      m_outWrite(m_outBuf), m_outRead(m_outBuf), m_protoChannel(std::move(protoChannel)),
      m_peerText(L"(peer address unknown)"), m_throttle(std::make_unique<OvBandwidthThrottle>()),
      m_maxPendingOutputBytes(OvPeerLimits::get().maxPendingOutputBytes)
{
    if (!m_protoChannel) {
        ProtoChannelFactory factory;
        {
            // Copied under the lock and called outside it: std::mutex is not recursive, so a
            // factory that itself built a connection or installed a factory would otherwise
            // deadlock.
            std::lock_guard<std::mutex> guard(s_factoryLock);
            factory = factorySlot();
        }
        if (factory)
            m_protoChannel = factory(*this);
        else
            OV_CONN_LOG(5, L"no protocol channel factory installed; the connection has no channel 0");
    }
    if (m_protoChannel) {
        // Channel 0 is open from the start, since the login and the creation of the other channels
        // go through it.
        m_protoChannel->initState(0, OvMessageChannel::CHANSTATE_OPEN);
        m_protoChannel->setConnection(this);
    }
}

OvConnection::~OvConnection()
{
    OV_LOG(s_plog, 8, L"~OvConnection: " << static_cast<const void*>(this));
    for (auto& queue : m_queues)
        queue.clear();
    m_setupState.reset();
    // Removes the throttle from its configuration source, waiting for a notification under way,
    // while the rest of the connection still stands.
    m_throttle.reset();
    m_protoChannel.reset();
    m_readTxn.reset();
}

// Swaps the id for -1 under the lock, so that of several threads ending a timer just one gets the
// id and with it the duty to cancel.
long OvConnection::takeTimerId(Lock& lock, long& slot)
{
    Guard guard(lock);
    const long id = slot;
    slot = -1;
    return id;
}

void OvConnection::publishNetworkEvent(uint32_t bytes, bool incoming)
{
    OvPlatformEventManager* events = OvPlatformEventManager::instance();
    if (!events->hasNetworkListeners())
        return;
    const OvAuthToken token = m_protoChannel ? m_protoChannel->getAuthToken() : OvAuthToken();
    events->publish(new OvNetworkEvent(token, bytes, incoming));
}

// Leaves an empty record behind, so that nothing is handed out twice. publishOutputEvents works on
// what was taken and needs none of the state under the output lock.
OvConnection::OutputEvents OvConnection::takeOutputEvents()
{
    OutputEvents taken;
    std::swap(taken, m_outputEvents);
    return taken;
}

void OvConnection::publishOutputEvents(OutputEvents events)
{
    // An event's byte count has 32 bits, so larger totals are split: 5000000000 bytes become one
    // event of 4294967295 and one of 705032705. A total of 0 publishes none.
    for (uint64_t left = events.bytesWritten; left > 0;) {
        const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX));
        publishNetworkEvent(part, false);
        left -= part;
    }
    for (auto& event : events.events)
        OvPlatformEventManager::instance()->publish(event.release());
}

// --- outgoing ------------------------------------------------------------

void OvConnection::queueMessage(std::unique_ptr<OvMessage> message, bool flush)
{
    Guard guard(m_outputLock);
    const int priority = message->getPriority();
    // The priority indexes m_queues, where 2 goes out first and 0 last. A message with any other
    // value is logged and destroyed on return, and the caller is not told.
    if (priority < 0 || priority > 2) {
        OV_CONN_LOG(5, L"Bad message priority " << priority);
        return;
    }
    // Checked here, not where output is written: once the socket is full,
    // nothing is written until the peer reads again. Logged as the limit is
    // passed, not again for each message that follows until the close.
    const bool wasOver = m_outRead.getAvailable() + m_queuedBytes > m_maxPendingOutputBytes;
    m_queuedBytes += queuedMessageBytes(*message);
    m_queues[priority].push_back(std::move(message));
    // Exactly at the limit is still allowed: at 67108864, 67108000 bytes waiting plus a message of
    // 1000 make 67109000 and close the connection. wasOver comes first so that
    // pendingOutputOverLimit, which logs, is skipped for later messages. The lock is released
    // before close runs.
    if (wasOver || pendingOutputOverLimit()) {
        guard.release();
        close(0);
        return;
    }
    // During a throttle pause the message just waits in its queue; the throttle's timerExpired
    // purges the queues when the pause ends.
    if (flush && !m_throttle->isThrottling() && !m_throttle->isBlocked())
        purgeMsgQ(false, guard);
}

void OvConnection::flush()
{
    Guard guard(m_outputLock);
    if (m_throttle->isThrottling() || m_throttle->isBlocked()) {
        OV_CONN_LOG(8, L"flush (): output throttled or blocked");
        return;
    }
    purgeMsgQ(false, guard);
}

// Writes what an earlier call left in the buffer, then alternates between filling and writing
// until nothing is left, the socket would block or something fails. Returns the bytes written in
// either case, with the reason for stopping in the two flags.
uint32_t OvConnection::bufferAndSendData(bool& wouldBlock, bool& error)
{
    uint32_t written = purgeBuffer(wouldBlock, error);
    while (!error && !wouldBlock) {
        // The order matters: a payload under way must follow its header without a gap, so it goes
        // first, and bufferMessages adds nothing while it is unfinished. After it the queues are
        // served from priority 2 down to 0.
        if (!bufferFile() || bufferMessages(2) < 0 || bufferMessages(1) < 0 || bufferMessages(0) < 0) {
            error = true;
            break;
        }
        // Still empty after filling means that the queues are empty or a feed has no bytes yet;
        // going on would spin.
        if (m_outRead.getAvailable() == 0)
            break;
        written += purgeBuffer(wouldBlock, error);
    }
    OV_CONN_LOG(8, L"bufferAndSendData: wrote " << written << L" bytes");
    return written;
}

int OvConnection::bufferMessages(int priority)
{
    auto& queue = m_queues[priority];
    // An open m_readTxn ends the loop, as any message written now would land in the middle of the
    // payload. A file small enough for one step has closed it again by then, and the loop goes on.
    while (!queue.empty() && !m_readTxn) {
        // The message stays at the front until it is fully handled, which keeps these references
        // valid and leaves it queued when a step fails.
        OvMessage& message = *queue.front();
        OvMessageHeader& header = message.getHeader();
        OV_CONN_LOG(8, L"Buffering message: chanID=" << header.m_channelID << L" msgID=" << header.m_msgID
                                                     << L" msgType=" << header.m_strType);
        if (!header.hasFile()) {
            message.write(m_outWrite);
        } else {
            // A source carried by the message is used before the storage. Without one the status
            // starts at 1, so that with no storage installed the check below fails instead of a
            // header going out with no payload to follow.
            std::unique_ptr<OvURLHandle> txn = message.takeFileSource();
            int32_t status = txn ? 0 : 1;
            try {
                OvStorageAccess* storage = txn ? nullptr : OvStorageAccess::get();
                if (storage)
                    status = storage->createReadTxn(message.getFileKey(), message.getFileOffset(), txn);
            } catch (const OvException& e) {
                OV_CONN_LOG(5, e);
                return -1;
            }
            if (status != 0 || !txn) {
                OV_CONN_LOG(5, L"Could not create read txn");
                return -1;
            }
            uint64_t expected = header.m_cbFile;
            if (expected == kUnknownSize) {
                const int64_t size = txn->peekSize();
                if (size < 0) {
                    OV_CONN_LOG(5, L"Could not get file size");
                    return -1;
                }
                OV_CONN_LOG(7, L"File size was unknown; peek returned " << size);
                // The payload runs from the offset to the end of the file: the
                // whole size would announce bytes the reader never finds.
                const uint64_t offset = message.getFileOffset();
                if (offset > static_cast<uint64_t>(size)) {
                    OV_CONN_LOG(5, L"File offset " << offset << L" is past the end of the file (" << size << L")");
                    return -1;
                }
                // A file of 1000 bytes sent from offset 300 announces 700. An offset equal to the
                // size announces 0, which bufferFile completes without a read.
                expected = static_cast<uint64_t>(size) - offset;
                header.m_cbFile = expected;
            } else {
                OV_CONN_LOG(7, L"File size is " << expected);
            }
            m_readTxn = std::move(txn);
            // Not owned: it points to the feed behind m_readTxn, so it has to be cleared before
            // that handle is destroyed or moved away.
            m_feed = OvPayloadFeed::of(*m_readTxn);
            m_fileKey = message.getFileKey();
            m_fileBuffered = 0;
            m_fileExpected = expected;
            // Written only now, because the header carries m_cbFile, which may just have been
            // worked out above.
            message.write(m_outWrite);
            if (!bufferFile())
                return -1;
        }
        // The minimum keeps the unsigned counter from wrapping should the message measure larger
        // now than when it was queued.
        m_queuedBytes -= std::min(m_queuedBytes, queuedMessageBytes(message));
        queue.pop_front();
    }
    return 0;
}

bool OvConnection::pendingOutputOverLimit()
{
    const uint64_t pending = m_outRead.getAvailable() + m_queuedBytes;
    if (pending <= m_maxPendingOutputBytes)
        return false;
    OV_CONN_LOG(3, L"The peer does not take its output (" << pending << L" bytes waiting); closing connection");
    return true;
}

// Buffers one step of the current payload. True also means that there is no payload or that its
// feed has nothing yet; false means failure. At the end and on failure alike the payload state is
// reset, so the next message starts afresh.
bool OvConnection::bufferFile()
{
    if (!m_readTxn)
        return true;
    // Bytes read ahead by another thread: with none buffered yet the output
    // stops here, and the feed flushes it again once some have arrived.
    if (m_feed && !m_feed->readable(*this))
        return true;
    bool error = false;
    uint64_t want = std::min<uint64_t>(m_fileExpected - m_fileBuffered, kFileChunkSize);
    // A step ends where the output segment ends. The message's header leaves
    // the first segment part-filled, and a step laid across two segments
    // costs two file reads and two sends; after one shorter step every
    // later one fills a segment of its own.
    if (want > 0)
        want = m_outWrite.getWriteChunk(static_cast<uint32_t>(want));
    int64_t got = -1;
    try {
        // An empty payload skips the read, so that a result of 0 with want above 0 can only mean
        // that the source ended early.
        got = want ? m_readTxn->read(m_outWrite, want) : 0;
    } catch (const OvException& e) {
        OV_CONN_LOG(5, e);
        got = -1;
    }
    if (got < 0) {
        OV_CONN_LOG(5, L"bufferFile: read failed");
        error = true;
    } else if (got == 0 && want > 0) {
        // A file that ends before its announced size would leave the payload
        // unfinished for good and every later message stuck behind it.
        OV_CONN_LOG(5, L"bufferFile: read failed - file ended after " << m_fileBuffered << L" of " << m_fileExpected
                                                                      << L" bytes");
        error = true;
    } else {
        m_fileBuffered += static_cast<uint64_t>(got);
        OV_CONN_LOG(8, L"bufferFile: buffered " << got << L" bytes");
        if (m_fileBuffered > m_fileExpected) {
            OV_CONN_LOG(5, L"bufferFile: buffered file length " << m_fileBuffered
                                                                 << L" greater than expected file size "
                                                                 << m_fileExpected);
            error = true;
        }
    }
    const bool done = error || m_fileBuffered == m_fileExpected;
    const int64_t now = currentTimeMillis();
    // Progress is reported about once a second and at the end. m_lastProgressMs goes back to 0
    // with each finished payload, so the first step of the next one reports at once. The events
    // are only collected here, for publishOutputEvents.
    if (done || now - m_lastProgressMs > 1000) {
        m_outputEvents.events.push_back(std::make_unique<OvFileProgressEvent>(
            m_fileKey, static_cast<int64_t>(m_fileBuffered), static_cast<int64_t>(m_fileExpected)));
        m_lastProgressMs = now;
    }
    if (error) {
        OV_CONN_LOG(6, L"firing i/o error event for " << m_fileKey);
        m_outputEvents.events.push_back(std::make_unique<OvConnectionIOErrorEvent>(m_fileKey));
    }
    if (done) {
        m_fileBuffered = m_fileExpected = kUnknownSize;
        m_feed = nullptr;
        m_readTxn.reset();
        m_fileKey.clear();
        m_lastProgressMs = 0;
    }
    return !error;
}

// --- incoming ------------------------------------------------------------

void OvConnection::processInputBuf()
{
    for (;;) {
        // Nothing read after our own close is handed on: whoever closed has
        // given the connection up, and a reply heard now (to a greeting sent
        // again while the close was on its way) would reach them as if the
        // connection still stood.
        if (m_inputPaused || m_closeBegun.load(std::memory_order_acquire))
            return;
        if (!m_inMessage.isComplete()) {
            if (m_inRead.getAvailable() == 0)
                return;
            m_inMessage.read(m_inRead);
            // Checked after each read, even while the message is incomplete, so that a body that
            // is too large is refused as soon as its size is known instead of being collected
            // first.
            checkInputLimit();
            if (!m_inMessage.isComplete()) {
                OV_CONN_LOG(8, L"processInputBuf - message incomplete");
                return;
            }
        }
        const OvMessageHeader& header = m_inMessage.getHeader();
        // Held from the lookup through the delivery, so that removeChannel on another thread waits
        // until the channel's handler is done. findChannel takes it again on this thread, so the
        // lock has to be recursive.
        Guard guard(m_channelTableLock);
        OvMessageChannel* channel = findChannel(header.m_channelID);
        if (header.hasFile()) {
            // Waits only while payload bytes are still due. A file message announcing 0 bytes goes
            // on, gives its channel one chunk of length 0 and is then reset.
            if (header.m_cbFile > m_fileConsumed && m_inRead.getAvailable() == 0)
                return;
            processFileChunk(channel);
            continue;
        }
        if (channel) {
            OV_CONN_LOG(8, L"delivering message to channel ID " << header.m_channelID);
            channel->recvMessage(m_inMessage, *this);
        }
        // Also reached when no channel has the ID: the message is dropped and reading goes on with
        // the next one.
        m_inMessage.reset();
    }
}

// processInputBuf tests the flag before each message or chunk, so a handler that pauses from
// within a delivery stops the next one. Bytes already read stay in the input buffer.
void OvConnection::pauseInput()
{
    Guard guard(m_inputLock);
    if (!m_inputPaused)
        OV_CONN_LOG(8, L"input paused");
    m_inputPaused = true;
}

void OvConnection::resumeInput()
{
    try {
        // On the event loop, which alone reads and delivers; a connection
        // torn down meanwhile schedules nothing and needs nothing.
        scheduleTimer(ACE_Time_Value::zero, TIMER_RESUME_INPUT);
    } catch (const OvException& e) {
        OV_CONN_LOG(5, L"resumeInput: " << e.getMessage());
    }
}

bool OvConnection::isInputPaused()
{
    Guard guard(m_inputLock);
    return m_inputPaused;
}

std::vector<std::unique_ptr<OvURLHandle>> OvConnection::takePayloadSources()
{
    std::vector<std::unique_ptr<OvURLHandle>> sources;
    // Cleared before the handle moves out, as the feed may go with it. The caller receives the
    // payload under way and those of queued messages, and decides where they are destroyed.
    m_feed = nullptr;
    if (m_readTxn)
        sources.push_back(std::move(m_readTxn));
    for (auto& queue : m_queues)
        for (auto& message : queue)
            if (auto source = message->takeFileSource())
                sources.push_back(std::move(source));
    return sources;
}

void OvConnection::checkInputLimit()
{
    const OvMessageHeader& header = m_inMessage.getHeader();
    if (!header.areSizesRead() || !m_protoChannel)
        return;
    const uint64_t limit = m_protoChannel->getInputLimit();
    const uint64_t announced = uint64_t(header.m_cbRecord) + header.m_cbFile;
    // The second test catches a sum that wrapped: a file size of UINT64_MAX plus a body of 10 adds
    // up to 9, which would pass the first. With the file size itself within a small limit, the sum
    // cannot wrap.
    if (announced <= limit && header.m_cbFile <= limit)
        return;
    OV_THROW(OvMessageException(L"Message of " + std::to_wstring(header.m_cbFile > limit ? header.m_cbFile : announced) +
                                    L" bytes exceeds the limit of " + std::to_wstring(limit) +
                                    L" bytes before login",
                                OvMessageException::kPeerLimit));
}

void OvConnection::processFileChunk(OvMessageChannel* channel)
{
    const uint64_t total = m_inMessage.getHeader().m_cbFile;
    if (m_fileConsumed > total) {
        OV_CONN_LOG(5, L"Header file size less than current position pointer");
        OV_THROW(OvIoException(L"file size mismatch"));
    }
    // The chunk is what is both due and already read: of a payload of 100000 with 60000 consumed
    // and 16000 available, the channel gets 16000.
    const uint64_t n = std::min<uint64_t>({total - m_fileConsumed, m_inRead.getAvailable(), UINT32_MAX});
    const uint32_t start = m_inRead.getPassed();
    if (channel)
        channel->handleFileChunk(m_inMessage, *this, m_inRead, m_fileConsumed, n);
    // Cutting the difference to 32 bits keeps it right when the passed counter wraps during the
    // chunk.
    const uint64_t taken = static_cast<uint32_t>(m_inRead.getPassed() - start);
    // Bytes beyond the chunk belong to the next message, so the start of that message would be
    // lost.
    if (taken > n)
        OV_THROW(OvIoException(L"file chunk read past its end"));
    // What the channel left unread is skipped, since the next message can only be parsed from the
    // payload's end.
    if (taken < n) {
        if (channel)
            OV_CONN_LOG(8, L"File chunk not read by channel callback.  Advancing buf pointer");
        m_inRead.skip(static_cast<uint32_t>(n - taken));
    }
    m_fileConsumed += n;
    if (m_fileConsumed == total) {
        m_inMessage.reset();
        m_fileConsumed = 0;
    }
}

// --- channels ------------------------------------------------------------

OvMessageChannel* OvConnection::findChannel(uint32_t id)
{
    // The protocol channel is not in m_channels and may be null. For the others, the pointer is
    // only sure to stay listed while the caller holds the table lock itself.
    if (id == 0)
        return m_protoChannel.get();
    Guard guard(m_channelTableLock);
    for (OvMessageChannel* channel : m_channels) {
        if (channel->getChannelID() == id)
            return channel;
    }
    return nullptr;
}

void OvConnection::addChannel(OvMessageChannel* channel)
{
    Guard guard(m_channelTableLock);
    if (std::find(m_channels.begin(), m_channels.end(), channel) != m_channels.end()) {
        OV_CONN_LOG(5, L"addChannel - channel " << channel->getChannelID() << L" already in list");
        return;
    }
    OV_CONN_LOG(8, L"Adding channel of type " << channel->getPeerObjectType() << L" ("
                                              << static_cast<const void*>(channel) << L")");
    m_channels.push_back(channel);
}

void OvConnection::removeChannel(OvMessageChannel* channel)
{
    Guard guard(m_channelTableLock);
    auto it = std::find(m_channels.begin(), m_channels.end(), channel);
    if (it == m_channels.end()) {
        OV_CONN_LOG(5, L"removeChannel - channel not found");
        return;
    }
    m_channels.erase(it);
    OV_CONN_LOG(8, L"removed channel " << static_cast<const void*>(channel) << L" ID " << channel->getChannelID());
}

void OvConnection::openChannel(uint32_t id)
{
    Guard guard(m_channelTableLock);
    OvMessageChannel* channel = findChannel(id);
    if (!channel) {
        OV_CONN_LOG(5, L"openChannel - channel not found");
        return;
    }
    channel->handleOpened(*this);
}

// Deliveries hold this lock, so once it has been taken and dropped, a delivery that was running on
// another thread has ended. Called from within a delivery it returns at once, the lock being
// recursive.
void OvConnection::waitForDelivery()
{
    Guard guard(m_channelTableLock);
}

void OvConnection::markChannelsFailed()
{
    Guard guard(m_channelTableLock);
    for (OvMessageChannel* channel : m_channels)
        channel->markFailed(); // one step, so that a channel closing meanwhile stays closed
}

void OvConnection::setPeer(const OvString& host, int port)
{
    m_peerHost = host;
    m_peerPort = port;
    m_peerText = host + L":" + std::to_wstring(port);
    OV_CONN_LOG(8, L"Setting peer to " << m_peerText);
}

// --- timers ----------------------------------------------------------------

void OvConnection::scheduleDelayedConnect(int seconds)
{
    OV_CONN_LOG(8, L" - scheduling delayed connection in " << seconds << L" seconds");
    // Held across the scheduling, so that whoever takes the lock to read the id finds it stored
    // even if the timer fires at once.
    Guard guard(m_delayedConnectLock);
    m_delayedConnectTimerId = scheduleTimer(ACE_Time_Value(seconds), TIMER_DELAYED_CONNECT);
}

void OvConnection::scheduleWriteTimer()
{
    {
        Guard guard(m_outputLock);
        m_writeProgressMs = currentTimeMillis();
        // An armed watchdog stays: when it fires it measures from this
        // progress and arms itself again for the rest. Moving a timer on
        // every blocked write would cost two reactor round trips each time.
        if (m_writeTimerId != -1)
            return;
    }
    // Armed outside the lock, so two threads may get here together; armWriteWatchdog keeps the
    // first timer and cancels the other. The microseconds are normalised: 30000 ms become 30 s.
    armWriteWatchdog(ACE_Time_Value(0, static_cast<suseconds_t>(m_writeTimeoutMs * 1000)));
}

void OvConnection::setWriteTimeout(const ACE_Time_Value& timeout)
{
    Guard guard(m_outputLock);
    m_writeTimeoutMs = static_cast<int64_t>(timeout.msec());
}

void OvConnection::armWriteWatchdog(const ACE_Time_Value& delay)
{
    const long id = scheduleTimer(delay, TIMER_TIMEOUT | kWatchdogFlag);
    if (id == -1)
        return;
    bool preempted = false;
    {
        Guard guard(m_outputLock);
        if (m_writeTimerId == -1) {
            m_writeTimerId = id;
            OV_CONN_LOG(8, L"Scheduled write timer with ID " << id);
        } else {
            preempted = true;
        }
    }
    if (preempted) {
        OV_CONN_LOG(8, L" - scheduleWriteTimer - new timer preempted");
        cancelTimer(id);
    }
}

// True when the firing is dealt with, its reference released; false when the write timed out and
// the caller has to end the connection and release the reference.
bool OvConnection::handleWriteWatchdog()
{
    int64_t idleMs = 0;
    {
        Guard guard(m_outputLock);
        if (m_writeTimerId == -1)
            return true; // taken out meanwhile; whoever took it released it
        idleMs = currentTimeMillis() - m_writeProgressMs;
        if (idleMs >= m_writeTimeoutMs) {
            // No progress for the whole period: time out. The fired timer's
            // id is taken here, so that its reference stays the caller's to
            // release whatever the teardown does meanwhile.
            m_writeTimerId = -1;
            return false;
        }
        m_writeTimerId = -1;
        // The rest of the period counted from the last progress: with a time-out of 30000 ms and
        // progress 12000 ms ago, the next firing comes in 18000 ms.
        idleMs = m_writeTimeoutMs - idleMs;
    }
    armWriteWatchdog(ACE_Time_Value(0, static_cast<suseconds_t>(idleMs * 1000)));
    removeReference(); // the fired timer's
    return true;
}

// Counts as input and restarts the full interval; an interval of zero leaves no timer armed.
// setIdleTimeout calls this with m_idleLock held, so that lock has to be recursive too.
void OvConnection::rescheduleIdleTimer()
{
    Guard guard(m_idleLock);
    noteInput();
    if (m_idleTimerId != -1) {
        cancelTimer(m_idleTimerId);
        m_idleTimerId = -1;
    }
    if (m_idleInterval == ACE_Time_Value::zero)
        return;
    armIdleTimer(m_idleInterval);
}

// Stores a time and moves no timer, which keeps it cheap; handleIdleTimer compares against it when
// the timer fires. Relaxed order is enough, as no other data is published through it.
void OvConnection::noteInput()
{
    m_lastInputMs.store(static_cast<int64_t>(OvEventLoop::timerNow().get_msec()), std::memory_order_relaxed);
}

void OvConnection::armIdleTimer(const ACE_Time_Value& delay)
{
    // The number travels in the timer's argument, so that handleIdleTimer can tell a late firing
    // of a cancelled timer from the current one. The mask wraps it to the bits it has there. The
    // caller holds m_idleLock.
    m_idleArming = (m_idleArming + 1) & kIdleArmingMask;
    m_idleTimerId = scheduleTimer(delay, TIMER_TIMEOUT | kIdleFlag | (m_idleArming << kIdleArmingShift));
    OV_CONN_LOG(8, L"Scheduled idle timer with ID " << m_idleTimerId);
}

bool OvConnection::handleIdleTimer(int marked)
{
    {
        Guard guard(m_idleLock);
        // Taken out meanwhile (a teardown, a time-out) or replaced by a new
        // arming: whoever took it released its reference.
        if (m_idleTimerId == -1 || ((marked >> kIdleArmingShift) & kIdleArmingMask) != m_idleArming)
            return true;
        const int64_t intervalMs = static_cast<int64_t>(m_idleInterval.msec());
        // On the timers' own clock, which the firing went by.
        const int64_t quietMs =
            static_cast<int64_t>(OvEventLoop::timerNow().get_msec()) - m_lastInputMs.load(std::memory_order_relaxed);
        if (intervalMs != 0 && quietMs >= intervalMs) {
            // Nothing arrived for the whole interval: time out, the fired
            // timer's id taken as the watchdog's is.
            m_idleTimerId = -1;
            return false;
        }
        m_idleTimerId = -1;
        // Waits for the rest of the interval: with 60000 ms and input 45000 ms ago, another 15000
        // ms. The maximum treats input noted while this runs as quiet for 0 ms, so the wait never
        // exceeds the interval. An interval of zero arms nothing.
        if (intervalMs != 0)
            armIdleTimer(ACE_Time_Value(0, static_cast<suseconds_t>((intervalMs - std::max<int64_t>(quietMs, 0)) * 1000)));
    }
    removeReference(); // the fired timer's
    return true;
}

void OvConnection::setIdleTimeout(const ACE_Time_Value& interval)
{
    Guard guard(m_idleLock);
    m_idleInterval = interval;
    rescheduleIdleTimer();
}

ACE_Time_Value OvConnection::getIdleTimeout()
{
    Guard guard(m_idleLock);
    return m_idleInterval;
}

// Starts a chain of timers that handleHeartbeatTimer keeps going, so a second call would start a
// second chain; changeHeartbeatInterval alters the interval of a running one.
void OvConnection::setHeartbeatInterval(const ACE_Time_Value& interval)
{
    m_heartbeatInterval = interval;
    scheduleTimer(interval, TIMER_HEARTBEAT);
    OV_CONN_LOG(8, L"Set heartbeat interval to " << interval.sec());
}

// Leaves the pending timer alone: it still fires after the old interval, and the one scheduled
// then uses the new value.
void OvConnection::changeHeartbeatInterval(const ACE_Time_Value& interval)
{
    if (interval == m_heartbeatInterval)
        return;
    m_heartbeatInterval = interval;
    OV_CONN_LOG(8, L"Changed heartbeat interval to " << interval.sec());
}

void OvConnection::handleHeartbeatTimer()
{
    OV_CONN_LOG(8, L"received heartbeat timer event");
    if (m_protoChannel)
        m_protoChannel->sendHeartbeat(*this);
    // The next timer is scheduled before the fired one's reference is dropped, while the
    // connection is sure to exist.
    scheduleTimer(m_heartbeatInterval, TIMER_HEARTBEAT);
    removeReference();
}

// No id is kept, so a login does not cancel the timer; it fires all the same, and
// handleLoginDeadline then finds the peer authenticated and just drops the reference.
void OvConnection::scheduleLoginDeadline(const ACE_Time_Value& deadline)
{
    OV_CONN_LOG(8, L"Login deadline in " << deadline.sec() << L" seconds");
    scheduleTimer(deadline, TIMER_LOGIN_DEADLINE);
}

void OvConnection::handleLoginDeadline()
{
    if (m_protoChannel && !m_protoChannel->isAuthenticated()) {
        OV_CONN_LOG(6, L"No login before the deadline; closing connection");
        // sendProtoError ends in close itself; if building or queueing the message throws, it does
        // not get that far and the handler closes instead.
        try {
            sendProtoError(OvMessageException::kPeerLimit, L"No successful login within the time allowed");
        } catch (const OvException&) {
            close(0); // logged where it was thrown
        }
    }
    removeReference();
}

void OvConnection::handleThrottledWriteTimer()
{
    OV_CONN_LOG(8, L"received throttled write timer event");
    m_throttle->timerExpired(*this);
    removeReference();
}

void OvConnection::handleTimeout()
{
    OV_CONN_LOG(6, L"Timeout");
    // Each id is taken under its own lock, one after the other, and cancelled with neither held.
    // An id of -1 was taken before, as by the firing that found the time-out.
    const long idle = takeTimerId(m_idleLock, m_idleTimerId);
    const long write = takeTimerId(m_outputLock, m_writeTimerId);
    if (idle != -1)
        cancelTimer(idle);
    if (write != -1)
        cancelTimer(write);
    close(0);
}

// --- closing ---------------------------------------------------------------

void OvConnection::sendProtoError(uint32_t status, const OvString& text)
{
    // Queued with a flush, so that output is attempted before the close; while the throttle is
    // paused or the socket blocked, it only joins the queue.
    if (m_protoChannel)
        queueMessage(m_protoChannel->makeStatusMessage(L"ov_proto_error", 0, kProtoErrorMsgId, status, text), true);
    close(0);
}

namespace {
// Teardowns asked for and not yet handed to their group. Process-wide and
// never freed: the count outlives every connection and manager.
OvCountdown& teardownHandOvers()
{
    static OvCountdown* s_handOvers = new OvCountdown();
    return *s_handOvers;
}
} // namespace

// The first caller sets m_closing and goes on; later ones return, so the supervisor is not asked
// twice.
void OvConnection::scheduleTeardown()
{
    {
        Guard guard(m_closeLock);
        if (m_closing)
            return;
        m_closing = true;
        // Lets processInputBuf see the close without taking m_closeLock; the release here pairs
        // with its acquire.
        m_closeBegun.store(true, std::memory_order_release);
        // Counted under the close lock: a close that finds the connection
        // closing also finds its hand-over counted.
        teardownHandOvers().increment();
    }
    OvCountdownGuard handedOver(&teardownHandOvers());
    OV_CONN_LOG(8, L"scheduling teardown: " << static_cast<const void*>(this));
    OvConnectionSupervisor::instance().scheduleTeardown(this);
}

// Waits for the hand-overs of the whole process, not of one connection. It must not be called from
// within a hand-over, which would wait for itself.
void OvConnection::awaitTeardownHandOvers()
{
    teardownHandOvers().wait();
}

bool OvConnection::isClosing()
{
    Guard guard(m_closeLock);
    return m_closing;
}

// The returned object keeps the setup-state lock, so holding on to it blocks every other thread
// that reads or replaces the state.
OvConnection::SetupStateAccess OvConnection::getSetupState()
{
    return SetupStateAccess(m_setupStateLock, m_setupState);
}

std::unique_ptr<OvConnectionSetupState> OvConnection::extractSetupState()
{
    Guard guard(m_setupStateLock);
    OV_CONN_LOG(6, L"Extracting setup state " << static_cast<const void*>(m_setupState.get()) << L" from "
                                              << static_cast<const void*>(this));
    // The move leaves m_setupState null, so a later getSetupState finds none and the caller alone
    // owns the state.
    return std::move(m_setupState);
}

void OvConnection::setSetupState(std::unique_ptr<OvConnectionSetupState> state)
{
    Guard guard(m_setupStateLock);
    m_setupState = std::move(state);
}

void OvConnection::closeWithoutRetry()
{
    OV_CONN_LOG(7, L"Closing connection, bypassing retries.");
    {
        // The state goes before the close, so that close finds nothing to retry with. The lock is
        // dropped in between, and close runs without it.
        Guard guard(m_setupStateLock);
        m_setupState.reset();
    }
    close(0);
}
