/*
 * Runs login, heartbeats and channel creation over a connection's protocol channel, for both the
 * initiating and the accepting end. The initiator fetches credentials in a task, sends a hello,
 * answers the returned nonce with a hash and, once logged in, requests the channels queued
 * meanwhile. The accepting end looks up the salt and checks the answer in tasks on the channel's
 * own group, paced by a login throttle, then creates the channels its peer asks for. Small handler
 * classes turn incoming messages into calls on the channel. Login details and channel lists are
 * guarded by m_channelLock, the token by m_tokenLock.
 */
#include "OvProtoChannel.h"

#include <mutex>

#include <openssl/rand.h>

#include <ace/Guard_T.h>

#include "OvAuthCredentials.h"
#include "OvAuthManager.h"
#include "OvAuthResponse.h"
#include "OvAuthenticationRequest.h"
#include "OvCapability.h"
#include "OvConnection.h"
#include "OvConnectionSetupState.h"
#include "OvConnectionSupervisor.h"
#include "OvCreateChanState.h"
#include "OvEmptyMessage.h"
#include "OvException.h"
#include "OvHash.h"
#include "OvHelloRequest.h"
#include "OvHelloResponse.h"
#include "OvProtoLog.h"
#include "OvLoginAsk.h"
#include "OvLoginHandler.h"
#include "OvLoginManager.h"
#include "OvLoginRecording.h"
#include "OvLoginResult.h"
#include "OvLoginThrottle.h"
#include "OvObjectManager.h"
#include "OvPeerLimits.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvProtocolManager.h"
#include "OvRecord.h"
#include "OvRequestHandlerT.h"
#include "OvResponseHandlerT.h"
#include "OvServedChannels.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvValue.h"

OvLogger* OvProtoChannel::s_plog = ovGetLogger(L"framework.protochannel");

namespace {

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Each name serves both a request and its reply; the reply is told apart by kFlagResponse and
// carries the id of the request it answers.
const wchar_t* const kHello = L"ov.hello";
const wchar_t* const kAuth = L"ov.auth";
const wchar_t* const kHeartbeat = L"ov.heartbeat";
const wchar_t* const kCreateChannel = L"ov.createchannel";

// Refusals of a channel creation; the peer hears the code and text.
constexpr uint32_t kRefuseBadId = 4;
constexpr uint32_t kRefuseIdInUse = 5;
constexpr uint32_t kRefuseBadType = 6;
constexpr uint32_t kRefuseNotLoggedIn = 7;
constexpr uint32_t kRefuseTooMany = 8;

// Refused as a channel id along with 0. The accepting end numbers its own channels downwards from
// 0xFFFFFFFE, just below this value.
constexpr uint32_t kNoChannelId = 0xFFFFFFFF;

// Guards s_nonceSource, which all channels of the process share.
std::mutex s_nonceLock;
OvProtoChannel::NonceSource s_nonceSource;

// Fills the whole vector, whose size the caller sets beforehand, and returns false when no random
// bytes could be had. An installed source is used in place of RAND_bytes, and its verdict is
// returned as it is.
bool makeNonce(std::vector<uint8_t>& nonce)
{
    {
        // Held while the source runs, so setNonceSource cannot replace a source in the middle of a
        // call. A source must therefore not call setNonceSource itself: the mutex is not
        // recursive.
        std::lock_guard<std::mutex> guard(s_nonceLock);
        if (s_nonceSource)
            return s_nonceSource(nonce.data(), nonce.size());
    }
    return RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) == 1;
}

// Returns null when the connection has no protocol channel or one of another type. The tasks reach
// the channel through this at the moment they need it instead of keeping a pointer to it, and each
// checks the result.
OvProtoChannel* protoOf(OvConnection& connection)
{
    return dynamic_cast<OvProtoChannel*>(connection.getProtoChannel());
}

// The user record's password salt; empty when it has none.
std::vector<uint8_t> saltOf(const OvObject& user)
{
    // The salt is read through the object's saved form, so this code depends only on the field
    // name and not on the user's class. A field that is missing or not binary counts as no salt.
    OvRecord record;
    user.save(record);
    OvValue value;
    OvBinary bytes;
    if (record.getValueField("password_salt", value) != OvRecord::kFieldRead || !value.getBinary(bytes))
        return {};
    return std::vector<uint8_t>(bytes.pb, bytes.pb + bytes.cb);
}

// A peer's text cut to the length this end keeps of it.
OvString capped(const OvString& text, size_t length)
{
    // A text of 10 characters with a length of 4 comes back as its first 4; one of 4 or fewer
    // comes back whole.
    return text.size() <= length ? text : text.substr(0, length);
}

// A throttled login step's task is due when its wait is over: nothing waits
// for it meanwhile, and it goes with its connection.
ACE_Time_Value delayOf(const OvLoginThrottle::Turn& turn)
{
    // A zero or negative wait means the task is due at once. Otherwise the milliseconds are split
    // by ACE: 1500 becomes 1 second and 500000 microseconds.
    if (turn.getDelayMs() <= 0)
        return ACE_Time_Value::zero;
    ACE_Time_Value delay;
    delay.msec(static_cast<long>(turn.getDelayMs()));
    return delay;
}

OvString userAtPeer(const OvString& user, OvConnection& connection)
{
    return user + L"@" + connection.getPeerText();
}

// Does nothing when there is no event manager. The code is converted to unsigned for the event, so
// a negative one would show up as a large number.
void publishLoginEvent(const OvAuthToken& token, const OvString& user, int32_t code)
{
    if (OvPlatformEventManager* events = OvPlatformEventManager::instance())
        events->publish(new OvLoginEvent(token, user, static_cast<uint32_t>(code)));
}

// --- handlers ------------------------------------------------------------------

template <class Msg>
class RequestHandler : public OvRequestHandlerT<OvProtoChannel, Msg> {
public:
    using OvRequestHandlerT<OvProtoChannel, Msg>::OvRequestHandlerT;
};

// The handler owns the message and destroys it when handle returns, while the channel method gets
// only a reference. Whatever a task needs later has to be copied out of the message first, as
// handleHelloRequest does with the domain and user name.
class HelloReqHdlr : public RequestHandler<OvHelloRequest> {
public:
    explicit HelloReqHdlr(OvProtoChannel* channel) : RequestHandler(kHello, channel) {}
    void handle(const OvMessageHeader& header, std::unique_ptr<OvHelloRequest> message,
                OvConnection& connection) override
    {
        m_channel->handleHelloRequest(*message, header, connection);
    }
};

class AuthReqHdlr : public RequestHandler<OvAuthenticationRequest> {
public:
    explicit AuthReqHdlr(OvProtoChannel* channel) : RequestHandler(kAuth, channel) {}
    void handle(const OvMessageHeader& header, std::unique_ptr<OvAuthenticationRequest> message,
                OvConnection& connection) override
    {
        m_channel->handleAuthRequest(*message, header, connection);
    }
};

class HeartbeatReqHdlr : public RequestHandler<OvEmptyMessage> {
public:
    explicit HeartbeatReqHdlr(OvProtoChannel* channel) : RequestHandler(kHeartbeat, channel) {}
    void handle(const OvMessageHeader& header, std::unique_ptr<OvEmptyMessage>, OvConnection& connection) override
    {
        m_channel->handleHeartbeatRequest(header, connection);
    }
};

class CreateChanReqHdlr : public RequestHandler<OvCreateChanState> {
public:
    explicit CreateChanReqHdlr(OvProtoChannel* channel) : RequestHandler(kCreateChannel, channel) {}
    void handle(const OvMessageHeader& header, std::unique_ptr<OvCreateChanState> message,
                OvConnection& connection) override
    {
        m_channel->handleCreateChannelRequest(*message, header, connection);
    }
};

// A response handler that leaves the channel's table once its reply came:
// each of these requests has exactly one reply.
template <class Msg>
class OneReplyHandler : public OvResponseHandlerT<OvProtoChannel, Msg> {
public:
    using OvResponseHandlerT<OvProtoChannel, Msg>::OvResponseHandlerT;
    void handle(const OvMessageHeader& header, std::unique_ptr<Msg> message, OvConnection& connection) override
    {
        // Channel and id are copied to locals before delivery, so nothing has to be read from this
        // object once removeResponseHandler has deleted it. For the same reason the removal must
        // stay the last statement.
        OvProtoChannel* channel = this->m_channel;
        const uint32_t id = this->getMessageId();
        deliver(header, *message, connection);
        channel->removeResponseHandler(id); // deletes this handler
    }
    virtual void deliver(const OvMessageHeader& header, const Msg& message, OvConnection& connection) = 0;
};

class HelloRespHdlr : public OneReplyHandler<OvHelloResponse> {
public:
    explicit HelloRespHdlr(OvProtoChannel* channel) : OneReplyHandler(kHello, channel) {}
    void deliver(const OvMessageHeader&, const OvHelloResponse& message, OvConnection& connection) override
    {
        m_channel->handleHelloResponse(message, connection);
    }
    // A reply that reports an error has no hello body to deliver, so it takes this way instead and
    // ends the login.
    void handleErrorResponse(const OvMessageHeader& header, OvConnection& connection) override
    {
        m_channel->handleLoginErrorReply(header, connection);
    }
};

class AuthRespHdlr : public OneReplyHandler<OvAuthResponse> {
public:
    explicit AuthRespHdlr(OvProtoChannel* channel) : OneReplyHandler(kAuth, channel) {}
    void deliver(const OvMessageHeader&, const OvAuthResponse& message, OvConnection& connection) override
    {
        m_channel->handleAuthResponse(message, connection);
    }
    void handleErrorResponse(const OvMessageHeader& header, OvConnection& connection) override
    {
        m_channel->handleLoginErrorReply(header, connection);
    }
};

class HeartbeatRespHdlr : public OneReplyHandler<OvEmptyMessage> {
public:
    explicit HeartbeatRespHdlr(OvProtoChannel* channel) : OneReplyHandler(kHeartbeat, channel) {}
    void deliver(const OvMessageHeader& header, const OvEmptyMessage&, OvConnection& connection) override
    {
        m_channel->handleHeartbeatResponse(header, connection);
    }
};

// Remembers which channel was asked for. A refusal is a bare status message without a channel id,
// so the id has to come from here; a success uses the same one and ignores the body of the reply.
class CreateChanRespHdlr : public OneReplyHandler<OvCreateChanState> {
public:
    CreateChanRespHdlr(OvProtoChannel* channel, uint32_t channelId)
        : OneReplyHandler(kCreateChannel, channel), m_channelId(channelId)
    {
    }
    void deliver(const OvMessageHeader&, const OvCreateChanState&, OvConnection& connection) override
    {
        m_channel->handleCreateChannelResponse(m_channelId, connection);
    }
    void handleErrorResponse(const OvMessageHeader& header, OvConnection& connection) override
    {
        m_channel->handleCreateChannelRefused(m_channelId, header, connection);
    }

private:
    uint32_t m_channelId;
};

} // namespace

// Holds the request handlers by value. The channel's constructor registers their addresses with
// the base class, so this object has to live as long as they are registered.
class OvProtoChannel::Handlers {
public:
    explicit Handlers(OvProtoChannel* channel) : hello(channel), auth(channel), heartbeat(channel), create(channel) {}
    HelloReqHdlr hello;
    AuthReqHdlr auth;
    HeartbeatReqHdlr heartbeat;
    CreateChanReqHdlr create;
};

// --- tasks: each keeps its connection alive and finds the channel through it --

// One greeting of an initiated connection: the ask for credentials and the
// connection it is for. The connection is let go of when the ask is
// abandoned, so a connection that went away is freed without waiting for
// the answer.
class OvProtoChannel::Greeting {
public:
    // Shared between the HelloTask and the channel's m_greeting. Whichever side finishes first
    // calls end(), and the other then finds no connection.
    explicit Greeting(OvConnection& connection) : m_connection(&connection) {}
    OvLoginAsk& ask() { return m_ask; }
    // Returns a reference of the caller's own, so the connection stays alive for the caller even
    // if end() runs right afterwards. It is empty once the greeting has ended, and callers have to
    // test for that.
    OvConnectionRef connection()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_connection;
    }
    // The greeting is over: the connection is no longer held.
    void end()
    {
        // Declared before the guard so that it is destroyed after it: the lock is already free
        // when the reference is dropped. Dropping the last reference can tear the connection down,
        // and that should not happen under m_lock.
        OvConnectionRef released;
        std::lock_guard<std::mutex> guard(m_lock);
        released = std::move(m_connection);
    }

private:
    OvLoginAsk m_ask;
    std::mutex m_lock;
    OvConnectionRef m_connection;
};

// Fetches the credentials and sends the hello. Runs on a task group of its
// own, which nobody waits for: the login handler may wait for a person, and
// a teardown (which stops the channel's task group) must not wait for them.
class OvProtoChannel::HelloTask : public OvTask {
public:
    explicit HelloTask(std::shared_ptr<Greeting> greeting) : m_greeting(std::move(greeting)) {}
    void execute() override
    {
        OvLoginInfo login;
        OvLoginHandler* handler = nullptr;
        {
            // The scope ends before the handler is asked, which drops this reference. Login info
            // and handler are copied out here because the channel may be gone by the time the
            // answer comes.
            const OvConnectionRef connection = m_greeting->connection();
            OvProtoChannel* proto = connection ? protoOf(*connection) : nullptr;
            if (!proto) {
                m_greeting->end();
                return; // abandoned before it began
            }
            login = proto->getLoginInfo();
            handler = proto->loginHandler();
        }
        // No hold on the connection while the handler answers: the greeting
        // holds it until the ask is abandoned, and from then on neither the
        // connection nor its channel is touched here.
        bool supplied = false;
        // A handler set on this channel takes precedence over the process-wide login manager. Both
        // are asked through the greeting's ask, so abandonGreeting can call off either of them.
        if (handler) {
            OV_PROTO_LOG(s_plog, 6, L"using login override");
            supplied = m_greeting->ask().ask(*handler, login, 0, OvLoginManager::instance().getLoginDomain());
        } else {
            supplied = OvLoginManager::instance().getLoginInfo(login, &m_greeting->ask());
        }
        // Takes the connection afresh after the wait. Both tests are needed: a teardown first
        // abandons the ask and then ends the greeting, so for a moment the connection can still be
        // there although the answer is no longer wanted.
        const OvConnectionRef connection = m_greeting->connection();
        if (!connection || m_greeting->ask().isAbandoned()) {
            OV_PROTO_LOG(s_plog, 6, L"Login answer dropped: its connection has gone");
            return;
        }
        // The local reference keeps the connection alive through greet, so the greeting can give
        // up its own now.
        m_greeting->end();
        if (OvProtoChannel* proto = protoOf(*connection))
            proto->greet(*connection, supplied, login);
    }

private:
    std::shared_ptr<Greeting> m_greeting;
};

// Looks up the user a hello named and hands the prepared response on to handleUserSaltLookup. It
// runs on the channel's task group, so the thread that delivered the hello does not wait for the
// lookup or for the throttle's delay.
class OvProtoChannel::SaltTask : public OvTask {
public:
    // The delay is read from the turn while the base class is initialised, which comes before the
    // members; only then is the turn moved into m_turn. Domain and user are copies, because the
    // hello message is gone by the time the task runs.
    SaltTask(OvConnection& connection, const OvString& domain, const OvString& user,
             std::unique_ptr<OvHelloResponse> response, uint32_t msgId, OvLoginThrottle::Turn turn)
        : OvTask(0, nullptr, delayOf(turn)), m_connection(&connection), m_domain(domain), m_user(user),
          m_response(std::move(response)), m_msgId(msgId), m_turn(std::move(turn))
    {
    }
    void execute() override
    {
        OV_PROTO_LOG(s_plog, 8, L"executing get user salt task");
        OvObject* found = nullptr;
        bool lookupError = false;
        // A lookup that throws is kept apart from a user that does not exist: it becomes
        // LOGIN_ERROR instead of LOGIN_UNKNOWN_USER. In both cases found is put back to null, so
        // nothing half set is taken over below.
        try {
            if (!OvAuthManager::instance().getUser(m_domain, m_user, found))
                found = nullptr;
        } catch (const OvException&) {
            lookupError = true;
            found = nullptr;
        }
        // Takes ownership of the object getUser handed out. It lives until the task ends, which
        // covers the call to handleUserSaltLookup below.
        std::unique_ptr<OvObject> user(found);
        // An unknown name fails like a wrong password; a known one is no
        // result yet.
        if (!user)
            m_turn.finish(lookupError ? LOGIN_ERROR : LOGIN_UNKNOWN_USER);
        // The task gives up its turn before the reply goes out, since the peer may send its answer
        // as soon as it hears the hello response.
        m_turn = OvLoginThrottle::Turn();
        if (OvProtoChannel* proto = protoOf(*m_connection))
            proto->handleUserSaltLookup(lookupError, user.get(), m_msgId, std::move(m_response), *m_connection);
    }

private:
    OvConnectionRef m_connection;
    OvString m_domain;
    OvString m_user;
    std::unique_ptr<OvHelloResponse> m_response;
    uint32_t m_msgId;
    OvLoginThrottle::Turn m_turn;
};

// Checks an answer against the credentials captured when it arrived. A later hello can change the
// channel's user name or nonce without affecting a check that is already queued.
class OvProtoChannel::AuthTask : public OvTask {
public:
    AuthTask(OvConnection& connection, const OvAuthToken& token, const OvAuthCredentials& credentials,
             uint32_t msgId, OvLoginThrottle::Turn turn)
        : OvTask(0, nullptr, delayOf(turn)), m_connection(&connection), m_token(token), m_credentials(credentials),
          m_msgId(msgId), m_turn(std::move(turn))
    {
    }
    void execute() override
    {
        OV_PROTO_LOG(s_plog, 8, L"executing authentication task");
        // Authentication starts from a new token that carries over only the address and the
        // agent's details. On success this token, as authenticate filled it in, replaces the
        // channel's own in handleAuthResult.
        OvAuthToken token;
        token.setIPAddress(m_token.getIPAddress());
        token.setAgentName(m_token.getAgentName());
        token.setAgentHostInfo(m_token.getAgentHostInfo());
        const int32_t code = OvAuthManager::instance().authenticate(token, m_credentials);
        // Counted, and the account's next answer let in, before the peer
        // can hear the result and send it.
        m_turn.finish(code);
        if (OvProtoChannel* proto = protoOf(*m_connection))
            proto->sendAuthResponse(token, code, m_msgId, *m_connection);
    }

private:
    OvConnectionRef m_connection;
    OvAuthToken m_token;
    OvAuthCredentials m_credentials;
    uint32_t m_msgId;
    OvLoginThrottle::Turn m_turn;
};

// Frees a closed channel later, on the task group, because the close is reported from inside the
// channel's own call. The raw pointer serves only to find the entry in m_created, so one whose
// channel has already gone is compared but not followed.
class OvProtoChannel::ReleaseTask : public OvTask {
public:
    ReleaseTask(OvConnection& connection, OvMessageChannel* channel) : m_connection(&connection), m_channel(channel)
    {
    }
    void execute() override
    {
        if (OvProtoChannel* proto = protoOf(*m_connection))
            proto->releaseCreated(m_channel, *m_connection);
    }

private:
    OvConnectionRef m_connection;
    OvMessageChannel* m_channel;
};

// --- construction ----------------------------------------------------------------

OvConnection::ProtoChannelFactory OvProtoChannel::install()
{
    // Each run of the factory makes a new channel and tells it its connection before handing it
    // over. protoOf relies on the connection holding this type.
    return OvConnection::setProtoChannelFactory([](OvConnection& connection) -> std::unique_ptr<OvProtoChannelBase> {
        auto channel = std::make_unique<OvProtoChannel>();
        channel->setConnection(&connection);
        return channel;
    });
}

// Swaps the source under the lock and returns the former one, so a caller can put it back later.
// An empty source makes makeNonce go back to RAND_bytes.
OvProtoChannel::NonceSource OvProtoChannel::setNonceSource(NonceSource source)
{
    std::lock_guard<std::mutex> guard(s_nonceLock);
    NonceSource previous = std::move(s_nonceSource);
    s_nonceSource = std::move(source);
    return previous;
}

OvProtoChannel::OvProtoChannel()
    : m_handlers(std::make_unique<Handlers>(this)),
      m_taskGroup(std::make_unique<OvTaskGroup>(nullptr, true, false))
{
    // Placeholders until a hello names the agent. An answer that arrives before any hello, for
    // instance, is refused for want of a user name, and the login event published for it carries
    // this token.
    m_token.setAgentName(L"(protocol handshake)");
    m_token.setAgentHostInfo(L"(unknown)");
    initRequestHandler(&m_handlers->hello);
    initRequestHandler(&m_handlers->auth);
    initRequestHandler(&m_handlers->heartbeat);
    initRequestHandler(&m_handlers->create);
    // Open from the start: no creation request is exchanged for this channel, as the login itself
    // has to travel over it.
    initState(0, CHANSTATE_OPEN);
    // Started last, when the handlers are registered and the token is filled in.
    m_taskGroup->start();
}

OvProtoChannel::~OvProtoChannel()
{
    // No task may reach the channel once it starts going.
    m_taskGroup->stop();
    std::vector<std::unique_ptr<OvMessageChannel>> created;
    {
        Guard guard(m_channelLock);
        // The list is taken out under the lock and the channels are closed without it, so their
        // closing code does not run while m_channelLock is held.
        created.swap(m_created);
        m_pending.clear();
    }
    for (auto& channel : created) {
        // Without this, closing would call channelClosed on a channel that is being destroyed, and
        // that could queue a release on the task group stopped above.
        channel->setCloseObserver(nullptr);
        channel->close(nullptr, false);
    }
    created.clear();
    // Our own handlers go with us: the base must not close into them.
    close(nullptr, false);
}

// The handler is not owned: the caller has to keep it alive while it is set. Null hands the login
// back to the process-wide OvLoginManager.
void OvProtoChannel::setLoginHandler(OvLoginHandler* handler)
{
    Guard guard(m_channelLock);
    m_loginHandler = handler;
}

OvLoginHandler* OvProtoChannel::loginHandler()
{
    Guard guard(m_channelLock);
    return m_loginHandler;
}

// Returns a copy, so a caller keeps a consistent token even if a hello or a login replaces the
// stored one meanwhile.
OvAuthToken OvProtoChannel::getAuthToken()
{
    std::lock_guard<std::mutex> guard(m_tokenLock);
    return m_token;
}

OvTaskGroup* OvProtoChannel::getTaskGroup() { return m_taskGroup.get(); }

bool OvProtoChannel::isAuthenticated() { return m_authenticated; }

// Read afresh on each call, so the limit is lifted as soon as login succeeds. The limit before
// login is set by connectionOpened on the accepting end only.
uint64_t OvProtoChannel::getInputLimit() { return m_authenticated ? UINT64_MAX : m_preLoginLimit.load(); }

// Counts closed channels too while they wait for their release; openCreatedChannels leaves those
// out.
size_t OvProtoChannel::getCreatedChannelCount()
{
    Guard guard(m_channelLock);
    return m_created.size();
}

uint32_t OvProtoChannel::getFailureCount()
{
    Guard guard(m_handlerLock);
    return m_failureCount;
}

OvLoginInfo OvProtoChannel::getLoginInfo()
{
    Guard guard(m_channelLock);
    return m_loginInfo;
}

// --- opening and heartbeats -----------------------------------------------------------

void OvProtoChannel::connectionOpened(bool initiator, OvConnection& connection)
{
    setInitiator(initiator);
    if (initiator) {
        {
            Guard guard(m_channelLock);
            // The initiator numbers its channels 1, 2, 3 and so on, while the accepting end counts
            // down from 0xFFFFFFFE. Both ends can thus request channels at the same time without
            // picking the same id.
            m_nextChannelId = 1;
        }
        // Returns before the credentials are known: the hello itself goes out later, from the
        // task. The heartbeat interval set next is provisional and is replaced when the server's
        // hello response brings its own.
        sendHello(connection);
        connection.setHeartbeatInterval(ACE_Time_Value(kInitialHeartbeatSeconds));
        return;
    }
    {
        Guard guard(m_channelLock);
        m_nextChannelId = static_cast<uint32_t>(-2);
    }
    const ACE_Time_Value idle = getAcceptIdleTimeout();
    OV_PROTO_LOG(s_plog, 8, L"Setting idle timeout to " << idle.sec() << L" seconds");
    connection.setIdleTimeout(idle);
    // A peer that does not log in holds the connection only so long, and
    // sends only small messages meanwhile.
    const OvPeerLimits::Values limits = OvPeerLimits::get();
    m_preLoginLimit = limits.preLoginMaxBodyBytes;
    // A deadline of 0 seconds switches the login deadline off.
    if (limits.loginDeadlineSeconds != 0)
        connection.scheduleLoginDeadline(ACE_Time_Value(limits.loginDeadlineSeconds));
}

ACE_Time_Value OvProtoChannel::getAcceptIdleTimeout()
{
    // The timeout has to be longer than the heartbeat interval told to the peer, or a healthy but
    // quiet connection would be cut between two heartbeats. With an interval of 60 seconds the
    // peer gets 60 plus the grace.
    return ACE_Time_Value(OvProtocolManager::instance().getHeartbeatInterval() + kIdleGraceSeconds);
}

void OvProtoChannel::sendHeartbeat(OvConnection& connection)
{
    OV_PROTO_LOG(s_plog, 8, L"Sending heartbeat request to " << connection.getPeerText());
    // A heartbeat is a status message with status 0 and no text. Each one registers its own reply
    // handler, which goes again when the reply arrives.
    sendRequest(makeStatusMessage(kHeartbeat, 0, 0, 0, OvString()), std::make_unique<HeartbeatRespHdlr>(this),
                &connection, true);
}

void OvProtoChannel::handleHeartbeatResponse(const OvMessageHeader& header, OvConnection& connection)
{
    OV_PROTO_LOG(s_plog, 8, L"received heartbeat response (id " << header.m_msgID << L") from " << connection.getPeerText());
}

void OvProtoChannel::handleHeartbeatRequest(const OvMessageHeader& header, OvConnection& connection)
{
    OV_PROTO_LOG(s_plog, 8, L"sending heartbeat reply to " << connection.getPeerText() << L" id " << header.m_msgID);
    // The request's id is sent back so that the other end can match the reply to the handler
    // waiting for it.
    sendMessage(makeStatusMessage(kHeartbeat, OvMessageHeader::kFlagResponse, header.m_msgID, 0, OvString()),
                &connection, true);
}

// --- client login --------------------------------------------------------------------

void OvProtoChannel::sendHello(OvConnection& connection)
{
    // Used for the first hello and again by relogin. Each call makes a new greeting, since an ask
    // belongs to one round of credentials.
    auto greeting = std::make_shared<Greeting>(connection);
    {
        Guard guard(m_channelLock);
        // A refusal heard while the connection was being torn down: nobody
        // is asked again for a connection that has gone.
        if (m_connectionLost)
            return;
        // Stored under the lock that also guards the m_connectionLost test. Either abandonGreeting
        // finds this greeting and calls it off, or the loss was marked earlier and no task is
        // started.
        m_greeting = greeting;
    }
    auto* group = new OvTaskGroup(nullptr, true, false);
    group->start();
    group->addTask(new HelloTask(std::move(greeting)));
    group->deleteWhenDone(); // frees itself once the task has ended
}

// Swapping the greeting out under the lock means that a second call finds nothing to do. The ask
// is abandoned outside the lock, because that reaches into the login handler.
void OvProtoChannel::abandonGreeting()
{
    std::shared_ptr<Greeting> greeting;
    {
        Guard guard(m_channelLock);
        m_connectionLost = true;
        greeting.swap(m_greeting);
    }
    if (!greeting)
        return;
    // The handler, if it is still asked, hears that nobody waits for its
    // answer any more.
    if (greeting->ask().abandon())
        OV_PROTO_LOG(s_plog, 6, L"Login given up: the connection went away while its credentials were asked for");
    greeting->end();
}

void OvProtoChannel::greet(OvConnection& connection, bool supplied, const OvLoginInfo& login)
{
    // Nobody supplied credentials, so no hello is sent and the channels are failed at once instead
    // of waiting for a login.
    if (!supplied) {
        OV_PROTO_LOG(s_plog, 5, L"getLogin failed");
        failLogin(connection);
        return;
    }
    {
        Guard guard(m_channelLock);
        // Kept for later steps: handleHelloResponse adds the salt and hashes the password, and
        // reportResult passes the details to the login handler.
        m_loginInfo = login;
    }
    const OvProtocolManager& protocol = OvProtocolManager::instance();
    OvHelloRequest hello;
    hello.username = login.getUsername();
    hello.domain = login.getDomain();
    // The key matters to the other end, which takes over the agent's name and host only from a
    // capability with kAgentKey.
    hello.agentInfo = OvCapability(OvCapability::kAgentKey, protocol.getAgentName(), protocol.getAgentVersion(),
                                   OvCapability::MANDATORY);
    hello.agentInfo.setHostInfo(protocol.getHostInfo());
    OV_PROTO_LOG(s_plog, 8, L"Sending hello request to " << connection.getPeerText());
    sendRequest(makeMessage(hello, kHello, 0, 0), std::make_unique<HelloRespHdlr>(this), &connection, true);
}

// Gives up on the login for good. The channels are marked failed before the close;
// handleLoginErrorReply leaves that step out so that its channels are treated as on a lost
// connection.
void OvProtoChannel::failLogin(OvConnection& connection)
{
    connection.markChannelsFailed();
    connection.close(0);
}

void OvProtoChannel::reportResult(int32_t code)
{
    OvLoginInfo login;
    OvLoginHandler* handler = nullptr;
    {
        Guard guard(m_channelLock);
        // Set before the handler is told, so a connection lost during or after that call is not
        // reported a second time by handleLostConnection. Details and handler are copied so that
        // the call runs without the lock.
        m_resultReported = true;
        login = m_loginInfo;
        handler = m_loginHandler;
    }
    if (handler)
        handler->loginResult(login, code);
    else
        OvLoginManager::instance().loginResult(login, code);
}

// Goes through the server's response in order: refusal, agent version, hash algorithm, heartbeat.
// Only when each of them is acceptable is the password hashed and an answer sent.
void OvProtoChannel::handleHelloResponse(const OvHelloResponse& response, OvConnection& connection)
{
    OV_PROTO_LOG(s_plog, 8, L"Received hello response, heartbeat " << response.heartbeatInterval);
    {
        Guard guard(m_channelLock);
        // Tells handleLostConnection that the server was reached. A loss from here until login
        // succeeds is reported as LOGIN_CONNECTION_LOST and no longer blamed on a proxy.
        m_helloReceived = true;
    }
    // The server refused the user name. The login handler hears the code and is then asked again
    // on the same connection.
    if (response.result != 0) {
        OV_PROTO_LOG(s_plog, 6, L"Login failed with status " << response.result);
        reportResult(static_cast<int32_t>(response.result));
        relogin(connection);
        return;
    }
    const OvCapability& agent = response.agentInfo;
    const bool mandatory = agent.getUpdateStatus() == OvCapability::MANDATORY;
    OV_PROTO_LOG(s_plog, 6,
           (mandatory ? L"mandatory capability required for key " : L"non-mandatory capability found for key ")
               << agent.getKey() << L", name " << agent.getName() << L", version "
               << static_cast<unsigned>(agent.getVersion().getMajor()) << L"."
               << static_cast<unsigned>(agent.getVersion().getMinor()));
    if (OvLoginHandler* handler = loginHandler())
        handler->versionIncompatible(agent);
    else
        OvLoginManager::instance().versionIncompatible(agent);
    // Only a mandatory update ends the login here; with another status the two versions can still
    // talk to each other and the login goes on.
    if (mandatory) {
        if (isInitiator())
            OvConnectionSupervisor::instance().setVersionIncompatible();
        reportResult(LOGIN_UPDATE_REQUIRED);
        failLogin(connection);
        return;
    }
    // "No hash" would send the same answer whatever the password: a server
    // that offers it is not logged in to.
    if (!OvProtocolManager::isHashAlgorithmAccepted(static_cast<int32_t>(response.hashAlgorithm))) {
        OV_PROTO_LOG(s_plog, 5, L"Refusing hash algorithm " << response.hashAlgorithm << L" offered by "
                                                      << connection.getPeerText());
        reportResult(LOGIN_ERROR);
        failLogin(connection);
        return;
    }
    // The interval is the server's to choose, but below the floor our only
    // event-loop thread would do little else than send heartbeats.
    uint32_t heartbeat = response.heartbeatInterval;
    if (heartbeat < static_cast<uint32_t>(OvProtocolManager::kMinHeartbeatInterval)) {
        OV_PROTO_LOG(s_plog, 5, L"Heartbeat interval of " << heartbeat << L" seconds from " << connection.getPeerText()
                                                          << L" is below the minimum of "
                                                          << OvProtocolManager::kMinHeartbeatInterval
                                                          << L" seconds; using the minimum");
        heartbeat = static_cast<uint32_t>(OvProtocolManager::kMinHeartbeatInterval);
    }
    connection.changeHeartbeatInterval(ACE_Time_Value(heartbeat));
    {
        // The order counts: the salt has to be in the login info before hashPassword runs, and the
        // hash has to be there before sendAuthRequest reads it.
        Guard guard(m_channelLock);
        m_hashAlgorithm = static_cast<int32_t>(response.hashAlgorithm);
        m_nonce = response.nonce;
        m_salt = response.salt;
        m_loginInfo.setPasswordSalt(response.salt);
        OV_PROTO_LOG(s_plog, 8, L"handleHelloResponse: nonce is <not shown>");
        OV_PROTO_LOG(s_plog, 8, L"handleHelloResponse: salt is <not shown>");
        m_loginInfo.hashPassword();
    }
    sendAuthRequest(connection);
}

// The answer is hash(nonce + hash(salt + password)), so the password itself is not sent, and the
// same password gives a different answer for another nonce.
void OvProtoChannel::sendAuthRequest(OvConnection& connection)
{
    OvAuthenticationRequest request;
    {
        Guard guard(m_channelLock);
        OV_PROTO_LOG(s_plog, 8, L"salt is <not shown>");
        OV_PROTO_LOG(s_plog, 8, L"hash(salt+password)=<not shown>");
        const std::vector<uint8_t>& passwordHash = m_loginInfo.getPasswordHash();
        // computeHash writes straight into this buffer, so it must have the algorithm's full
        // length first. The server refuses another length: for a hash of 32 bytes it expects
        // exactly 32.
        request.hash.resize(OvHash::getHashLength(m_hashAlgorithm));
        OvHash::instance().computeHash(m_hashAlgorithm, m_nonce.data(), static_cast<uint32_t>(m_nonce.size()),
                                       passwordHash.data(), static_cast<uint32_t>(passwordHash.size()),
                                       request.hash.data());
    }
    OV_PROTO_LOG(s_plog, 8, L"nonce is <not shown>");
    OV_PROTO_LOG(s_plog, 8, L"hash(nonce+hash(salt+password))=<not shown>");
    OV_PROTO_LOG(s_plog, 8, L"Sending auth request to " << connection.getPeerText());
    sendRequest(makeMessage(request, kAuth, 0, 0), std::make_unique<AuthRespHdlr>(this), &connection, true);
}

void OvProtoChannel::handleAuthResponse(const OvAuthResponse& response, OvConnection& connection)
{
    // A wrong answer is treated like a refused name: report the code, forget the credentials and
    // ask for new ones on the same connection.
    if (response.authenticationResult != 0) {
        OV_PROTO_LOG(s_plog, 6, L"Login failed with status " << response.authenticationResult);
        reportResult(static_cast<int32_t>(response.authenticationResult));
        relogin(connection);
        return;
    }
    OV_PROTO_LOG(s_plog, 6, L"Login success");
    std::deque<OvMessageChannel*> pending;
    {
        Guard guard(m_channelLock);
        // Set before the queue is emptied, because connectChannel would otherwise put each channel
        // straight back into m_pending.
        m_authenticated = true;
        m_loginInfo.setUserId(response.userId);
        m_loginInfo.setDisplayName(response.displayName);
    }
    reportResult(LOGIN_SUCCESS);
    Guard guard(m_channelLock);
    pending.swap(m_pending);
    for (OvMessageChannel* channel : pending)
        connectChannel(*channel);
}

void OvProtoChannel::handleLoginErrorReply(const OvMessageHeader& header, OvConnection& connection)
{
    // No reply of the expected kind will come, and heartbeats would keep the
    // connection up with its login stalled and its channels waiting for
    // good. The login handler hears of a failed connection (a fault of the
    // server, not of the credentials, which stay good for the next try), and
    // the channels follow their policy for a lost connection.
    OV_PROTO_LOG(s_plog, 5, L"Login failed: " << connection.getPeerText() << L" answered " << header.m_strType
                                              << L" with error " << header.m_iStatus << L": " << header.m_strStatus
                                              << L"; closing the connection");
    reportResult(LOGIN_ERROR);
    connection.close(0);
}

void OvProtoChannel::relogin(OvConnection& connection)
{
    // Whoever heard the refusal may have closed the connection already:
    // nobody is asked again for it.
    if (connection.isClosing()) {
        OV_PROTO_LOG(s_plog, 6, L"Not re-attempting login: the connection is closing");
        return;
    }
    OV_PROTO_LOG(s_plog, 6, L"Re-attempting login");
    {
        Guard guard(m_channelLock);
        // Clears the refused credentials so that they are not offered to the login handler again;
        // the next greeting starts from an empty login info.
        m_loginInfo = OvLoginInfo();
    }
    sendHello(connection);
}

// Turns a loss behind a proxy into a result code. Only Basic and NTLM have a code of their own for
// failed authorization; another scheme, or a loss without such a failure, is reported as a plain
// lost proxy connection.
int32_t OvProtoChannel::proxyLossCode(const OvConnectionSetupState& state)
{
    if (!state.m_proxyAuthorizationFailed)
        return LOGIN_PROXY_CONNECTION_LOST;
    switch (state.m_proxyAuthScheme) {
    case OvConnectionSetupState::PROXY_AUTH_BASIC: return LOGIN_PROXY_AUTH_BASIC;
    case OvConnectionSetupState::PROXY_AUTH_NTLM: return LOGIN_PROXY_AUTH_NTLM;
    default: return LOGIN_PROXY_CONNECTION_LOST;
    }
}

void OvProtoChannel::handleLostConnection()
{
    {
        Guard guard(m_channelLock);
        m_connectionLost = true;
    }
    // -1 stands for nothing to report. Only an initiator can change it, as the accepting end has
    // no login handler to tell.
    int32_t code = -1;
    if (isInitiator()) {
        // First: the teardown must not wait for a person, and the login
        // handler learns that nobody waits for its answer any more.
        abandonGreeting();
        bool helloReceived = false;
        {
            Guard guard(m_channelLock);
            // Claims the report under the lock, so that a login result is given once for a loss.
            // Lost after the hello reply but before login, code becomes LOGIN_CONNECTION_LOST;
            // lost after a reported success, it stays -1.
            if (!m_resultReported) {
                m_resultReported = true;
                helloReceived = m_helloReceived;
                if (helloReceived && !m_authenticated)
                    code = LOGIN_CONNECTION_LOST;
            } else {
                // Not literally a received hello: it only makes the proxy check below be passed
                // over.
                helloReceived = true; // reported already: nothing more to say
            }
        }
        if (!helloReceived) {
            OvConnectionRef connection = getConnection();
            if (connection) {
                OvConnection::SetupStateAccess access = connection->getSetupState();
                // A direct connection lost before the hello reply reports
                // nothing: the connection manager's retries deal with it.
                if (const OvConnectionSetupState* state = access.get(); state && state->m_throughProxy)
                    code = proxyLossCode(*state);
            }
        }
        if (code != -1)
            reportResult(code);
    }
    // The base class comes last, when the greeting has been called off and the login handler has
    // heard the result.
    OvProtoChannelBase::handleLostConnection();
}

// --- server login -------------------------------------------------------------------------

OvCapability OvProtoChannel::checkAgentVersion(const OvCapability& agent)
{
    const OvProtocolManager& protocol = OvProtocolManager::instance();
    OvCapability out;
    out.setKey(OvCapability::kAgentKey);
    out.setName(agent.getName());
    const OvString& name = agent.getName();
    const unsigned major = agent.getVersion().getMajor();
    const unsigned minor = agent.getVersion().getMinor();
    if (name.empty()) {
        out.setUpdateStatus(OvCapability::MANDATORY);
        OV_PROTO_LOG(s_plog, 6, L"Agent missing, sending ");
        return out;
    }
    if (protocol.hasAgentWildcard()) {
        out.setUpdateStatus(OvCapability::OK);
        OV_PROTO_LOG(s_plog, 6, L"Agent '" << name << L"' version " << major << L"." << minor
                                     << L" allowed because of agent wildcard, setting OK");
        return out;
    }
    OvVersion latest;
    if (!protocol.findAgentVersion(name, latest)) {
        out.setUpdateStatus(OvCapability::MANDATORY);
        OV_PROTO_LOG(s_plog, 6, L"Agent '" << name << L"' not found, sending MANDATORY");
        return out;
    }
    // Sent along so that the peer learns which version is current. The earlier returns leave it
    // unset, as there is no known version to name.
    out.setVersion(latest);
    const unsigned latestMajor = latest.getMajor();
    const unsigned latestMinor = latest.getMinor();
    if (latestMajor == major) {
        const bool newer = latest > agent.getVersion();
        out.setUpdateStatus(newer ? OvCapability::OPTIONAL : OvCapability::OK);
        OV_PROTO_LOG(s_plog, 6, L"Agent '" << name << L"' version " << major << L"." << minor
                                     << L" compatible with latest version " << latestMajor << L"." << latestMinor
                                     << (newer ? L", setting OPTIONAL" : L", setting OK"));
    } else {
        out.setUpdateStatus(OvCapability::MANDATORY);
        OV_PROTO_LOG(s_plog, 6, L"Agent '" << name << L"' version " << major << L"." << minor
                                     << L" incompatible with latest version " << latestMajor << L"." << latestMinor
                                     << L", setting MANDATORY");
    }
    return out;
}

void OvProtoChannel::handleHelloRequest(const OvHelloRequest& request, const OvMessageHeader& header,
                                        OvConnection& connection)
{
    OV_PROTO_LOG(s_plog, 8, L"Received hello request from " << connection.getPeerText());
    const OvProtocolManager& protocol = OvProtocolManager::instance();
    std::vector<uint8_t> nonce(kNonceLength);
    // Without a nonce no answer could be checked, so the connection is closed without a reply and
    // no state is changed.
    if (!makeNonce(nonce)) {
        OV_PROTO_LOG(s_plog, 5, L"No random bytes for a nonce; closing connection to " << connection.getPeerText());
        connection.close(0);
        return;
    }
    auto response = std::make_unique<OvHelloResponse>();
    {
        Guard handlers(m_handlerLock);
        Guard guard(m_channelLock);
        m_loginInfo.setDomain(request.domain);
        m_loginInfo.setUsername(request.username);
        // Kept together with the nonce: handleAuthRequest checks the answer by the algorithm
        // offered here and does not ask for the configured one again.
        m_hashAlgorithm = protocol.getHashAlgorithm();
        m_nonce = nonce;
        std::lock_guard<std::mutex> tokenGuard(m_tokenLock);
        // Details under another key are ignored and the token keeps what it had, at first the
        // constructor's placeholders. The lengths are capped because the texts come from a peer
        // that has not logged in and are kept for the life of the connection.
        if (request.agentInfo.getKey() == OvCapability::kAgentKey) {
            m_token.setAgentName(capped(request.agentInfo.getName(), kMaxAgentNameLength));
            m_token.setAgentHostInfo(capped(request.agentInfo.getHostInfo(), kMaxAgentHostInfoLength));
        }
        m_token.setIPAddress(connection.getPeerText());
        response->hashAlgorithm = static_cast<uint32_t>(m_hashAlgorithm);
    }
    response->heartbeatInterval = static_cast<uint32_t>(protocol.getHeartbeatInterval());
    response->nonce = nonce;
    response->agentInfo = checkAgentVersion(request.agentInfo);
    response->result = 0;
    // Asked for before the task is made, because the delay it carries decides when the lookup may
    // run. The response is complete except for the salt, which handleUserSaltLookup adds before
    // sending it.
    OvLoginThrottle::Turn turn = admitLoginStep(connection, request.domain, request.username, OvLoginThrottle::HELLO);
    m_taskGroup->addTask(
        new SaltTask(connection, request.domain, request.username, std::move(response), header.m_msgID, std::move(turn)));
}

// Finishes the reply to a hello. A known user gets the prepared response with the salt added;
// otherwise the response is dropped, the failure is counted and a refusal with only a result code
// is sent.
void OvProtoChannel::handleUserSaltLookup(bool lookupError, const OvObject* user, uint32_t msgId,
                                          std::unique_ptr<OvHelloResponse> response, OvConnection& connection)
{
    Guard handlers(m_handlerLock);
    if (user) {
        const std::vector<uint8_t> salt = saltOf(*user);
        {
            Guard guard(m_channelLock);
            m_salt = salt;
        }
        response->salt = salt;
        OV_PROTO_LOG(s_plog, 8, L"handleUserSaltLookup: (" << connection.getPeerText() << L") recording salt <not shown>");
        OV_PROTO_LOG(s_plog, 8, L"Sending hello response to " << connection.getPeerText());
        sendMessage(makeMessage(*response, kHello, OvMessageHeader::kFlagResponse, msgId), &connection, true);
        return;
    }
    if (lookupError)
        OV_PROTO_LOG(s_plog, 5, L"Unknown user for " << connection.getPeerText() << L" because of error during lookup.");
    else
        OV_PROTO_LOG(s_plog, 6, L"Unknown user for " << connection.getPeerText());
    const int32_t code = lookupError ? LOGIN_ERROR : LOGIN_UNKNOWN_USER;
    // False means the failure limit was reached and the connection is closed, so there is nobody
    // left to answer. The empty token is unused on a failure.
    if (!handleAuthResult(connection, code, OvAuthToken()))
        return;
    {
        Guard guard(m_channelLock);
        // The name is forgotten, so an answer sent despite the refusal stops at the empty name in
        // handleAuthRequest and gets LOGIN_UNKNOWN_USER.
        m_loginInfo.setUsername(OvString());
    }
    OvHelloResponse refusal;
    refusal.result = static_cast<uint32_t>(code);
    sendMessage(makeMessage(refusal, kHello, OvMessageHeader::kFlagResponse, msgId), &connection, true);
}

// Checks what can be checked here, a known user and the length of the hash, and leaves the
// comparison itself to an AuthTask. Refusals go through sendAuthResponse, so they count towards
// the connection's failure limit.
void OvProtoChannel::handleAuthRequest(const OvAuthenticationRequest& request, const OvMessageHeader& header,
                                       OvConnection& connection)
{
    OvAuthCredentials credentials;
    {
        Guard guard(m_channelLock);
        credentials.userName = m_loginInfo.getUsername();
        credentials.domain = m_loginInfo.getDomain();
        // Copied under the lock, since another hello may replace the nonce while the answer waits
        // for its check.
        credentials.nonce = std::make_shared<const std::vector<uint8_t>>(m_nonce);
        credentials.hashAlgorithm = m_hashAlgorithm;
    }
    if (credentials.userName.empty()) {
        OV_PROTO_LOG(s_plog, 5, L"Received auth request when username is unknown");
        sendAuthResponse(getAuthToken(), LOGIN_UNKNOWN_USER, header.m_msgID, connection);
        return;
    }
    const uint32_t expected = OvHash::getHashLength(credentials.hashAlgorithm);
    // Tested before the throttle is asked, so an answer of the wrong length takes up no turn of
    // the account.
    if (request.hash.size() != expected) {
        OV_PROTO_LOG(s_plog, 5, L"incorrect hash length: expected " << expected << L", received " << request.hash.size());
        sendAuthResponse(getAuthToken(), LOGIN_ERROR, header.m_msgID, connection);
        return;
    }
    credentials.hash = std::make_shared<const std::vector<uint8_t>>(request.hash);
    OvLoginThrottle::Turn turn =
        admitLoginStep(connection, credentials.domain, credentials.userName, OvLoginThrottle::ANSWER);
    if (turn.isRefused()) {
        // Unchecked and uncounted: the peer may try again once the answer
        // ahead of this one has been checked.
        OV_PROTO_LOG(s_plog, 6, L"Login answer refused: " << userAtPeer(credentials.userName, connection)
                                                         << L" has another answer being checked");
        sendAuthResponse(getAuthToken(), LOGIN_ERROR, header.m_msgID, connection);
        return;
    }
    m_taskGroup->addTask(new AuthTask(connection, getAuthToken(), credentials, header.m_msgID, std::move(turn)));
}

OvLoginThrottle::Turn OvProtoChannel::admitLoginStep(OvConnection& connection, const OvString& domain,
                                                     const OvString& user, OvLoginThrottle::Step step)
{
    // Delays depend on the peer's host together with the domain and user. The turn goes to the
    // caller, who moves it into the task that does the work, so it is held until that step is
    // done.
    OvLoginThrottle::Turn turn = OvLoginThrottle::instance().admit(connection.getPeerHost(), domain, user, step);
    if (turn.getDelayMs() > 0)
        OV_PROTO_LOG(s_plog, 6, L"Delaying login step from " << connection.getPeerHost() << L" by "
                                                             << turn.getDelayMs() << L" ms after failed logins");
    return turn;
}

// Applies a login result to the channel. True means the caller may reply; false means the
// connection has been closed and no reply must follow. It takes the handler lock its callers
// already hold, which works because that lock is recursive.
bool OvProtoChannel::handleAuthResult(OvConnection& connection, int32_t code, const OvAuthToken& token)
{
    Guard handlers(m_handlerLock);
    OV_PROTO_LOG(s_plog, 8, L"handling asyncronous authentication result on protochannel "
                          << static_cast<const void*>(this) << L", connection " << connection.getPeerText());
    const OvString user = getLoginInfo().getUsername();
    if (code != 0) {
        ++m_failureCount;
        // Failures up to the limit are answered and the next one closes: with a limit of 3, the
        // fourth. Unknown names and wrong answers share the count, which is not reset by a new
        // hello.
        if (m_failureCount > kMaxFailures) {
            OV_PROTO_LOG(s_plog, 6, L"Closing connection to " << userAtPeer(user, connection) << L" after "
                                                        << m_failureCount << L" failures");
            connection.close(0);
            publishLoginEvent(getAuthToken(), user, LOGIN_TOO_MANY_FAILURES);
            return false;
        }
        OV_PROTO_LOG(s_plog, 6, L"Login failed: " << userAtPeer(user, connection));
        return true;
    }
    m_authenticated = true;
    {
        std::lock_guard<std::mutex> tokenGuard(m_tokenLock);
        m_token = token;
    }
    OV_PROTO_LOG(s_plog, 6, L"Login succeeded: " << userAtPeer(user, connection) << L" with agent "
                                           << token.getAgentName() << L" / " << token.getAgentHostInfo());
    // Recording is optional; without an installed recorder the login goes on as usual.
    if (OvLoginRecording* recorder = OvLoginRecording::installed())
        recorder->recordLogin(token.getUserId(), token.getAgentName(), token.getAgentHostInfo());
    return true;
}

void OvProtoChannel::sendAuthResponse(const OvAuthToken& token, int32_t code, uint32_t msgId,
                                      OvConnection& connection)
{
    Guard handlers(m_handlerLock);
    if (!handleAuthResult(connection, code, token))
        return;
    // Read back after the result was applied. After a success it is the token just stored, with
    // the user's id and name; after a failure it is still the one from the handshake, and the
    // token passed in is not used.
    const OvAuthToken current = getAuthToken();
    publishLoginEvent(current, getLoginInfo().getUsername(), code);
    OvAuthResponse response;
    response.authenticationResult = static_cast<uint32_t>(code);
    if (m_authenticated) {
        response.userId = current.getUserId();
        response.displayName = current.getDisplayName();
    }
    sendMessage(makeMessage(response, kAuth, OvMessageHeader::kFlagResponse, msgId), &connection, true);
}

// --- channel creation ---------------------------------------------------------------------

void OvProtoChannel::connectChannel(OvMessageChannel& channel)
{
    OvCreateChanState request;
    {
        Guard guard(m_channelLock);
        if (channel.getState() == CHANSTATE_CLOSED) {
            OV_PROTO_LOG(s_plog, 8, L"connectChannel: channel set to CHANSTATE_CLOSED prior to openening - not connecting channel");
            return;
        }
        if (!m_authenticated) {
            OV_PROTO_LOG(s_plog, 8, L"Queueing channel creation request");
            channel.setState(CHANSTATE_PENDING);
            // The queue holds plain pointers. A channel given up before login has to be taken out
            // through cancelChannelCreation before it is destroyed, or the queue would point at
            // nothing.
            m_pending.push_back(&channel);
            return;
        }
        const uint32_t id = m_nextChannelId;
        // Adding 0xFFFFFFFF wraps round and so subtracts one: the accepting end goes from
        // 0xFFFFFFFE to 0xFFFFFFFD.
        m_nextChannelId += isInitiator() ? 1 : static_cast<uint32_t>(-1);
        // State and id are set before the request is sent, because the reply finds the channel by
        // this id.
        channel.setState(CHANSTATE_REQUESTED);
        channel.setChannelID(id);
        request.channelID = id;
        request.objectType = channel.getPeerObjectType();
    }
    // Sent without our locks: sending takes the handler lock, which comes
    // before the channel lock, and writing publishes traffic events.
    sendRequest(makeMessage(request, kCreateChannel, 0, 0),
                std::make_unique<CreateChanRespHdlr>(this, request.channelID), nullptr, true);
    OV_PROTO_LOG(s_plog, 8, L"Requesting new channel of type " << channel.getObjectType().getName() << L" with ID "
                                                         << static_cast<int32_t>(request.channelID));
}

// Affects only channels still waiting for login. One whose request has already gone out is not in
// the queue, and nothing happens.
void OvProtoChannel::cancelChannelCreation(OvMessageChannel& channel)
{
    Guard guard(m_channelLock);
    OV_PROTO_LOG(s_plog, 8, L"Cancelling channel creation");
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (*it == &channel) {
            m_pending.erase(it);
            return;
        }
    }
}

void OvProtoChannel::handleCreateChannelResponse(uint32_t channelId, OvConnection& connection)
{
    OV_PROTO_LOG(s_plog, 8, L"CreateChannel request: success");
    connection.openChannel(channelId);
}

void OvProtoChannel::handleCreateChannelRefused(uint32_t channelId, const OvMessageHeader& header,
                                               OvConnection& connection)
{
    OV_PROTO_LOG(s_plog, 5, L"Channel creation refused by " << connection.getPeerText() << L": "
                                                      << header.m_iStatus << L" " << header.m_strStatus);
    // The channel would otherwise wait for an opening that never comes.
    if (OvMessageChannel* channel = connection.findChannel(channelId))
        channel->markFailed();
}

// Creates a channel the peer asked for. The checks run from login through id and limit to the
// type, so no object is created for a request that an earlier check turns down.
void OvProtoChannel::handleCreateChannelRequest(const OvCreateChanState& request, const OvMessageHeader& header,
                                                OvConnection& connection)
{
    const uint32_t id = request.channelID;
    // Answers with the request's own id, so the peer's waiting handler gets the status and text
    // and marks its channel failed.
    auto refuse = [&](uint32_t status, const wchar_t* text) {
        sendMessage(makeStatusMessage(kCreateChannel, OvMessageHeader::kFlagResponse, header.m_msgID, status, text),
                    &connection, true);
    };
    if (!m_authenticated) {
        OV_PROTO_LOG(s_plog, 5, L"Create Channel request before login from " << connection.getPeerText());
        refuse(kRefuseNotLoggedIn, L"not logged in");
        return;
    }
    if (id == 0 || id == kNoChannelId) {
        OV_PROTO_LOG(s_plog, 5, L"Create Channel request - bad channel ID " << request);
        refuse(kRefuseBadId, L"bad id");
        return;
    }
    if (connection.findChannel(id)) {
        OV_PROTO_LOG(s_plog, 5, L"Create Channel request - channel ID in use: " << request);
        refuse(kRefuseIdInUse, L"id in use");
        return;
    }
    const uint32_t maxChannels = OvPeerLimits::get().maxChannelsPerConnection;
    {
        Guard guard(m_channelLock);
        // Only channels the peer had created count, and closed ones do not, even if their release
        // is still to come. With a limit of 10 and ten open, the next is refused; once one of them
        // closes, another is accepted.
        if (openCreatedChannels() >= maxChannels) {
            OV_PROTO_LOG(s_plog, 5, L"Create Channel request - " << maxChannels << L" channels open already from "
                                                                 << connection.getPeerText());
            refuse(kRefuseTooMany, L"too many channels");
            return;
        }
    }
    std::unique_ptr<OvObject> object;
    // The type name comes from the peer, so the list of served types is consulted before anything
    // is instantiated. The list depends on which end this is, and a type not on it is refused like
    // one that cannot be created.
    if (OvServedChannels::instance().isServed(isInitiator(), request.objectType)) {
        try {
            object.reset(OvObjectManager::instance().createObject(request.objectType));
        } catch (const OvException&) {
            object.reset();
        }
    }
    auto* channel = dynamic_cast<OvMessageChannel*>(object.get());
    if (!channel) {
        OV_PROTO_LOG(s_plog, 5, L"Could not create channel object type " << request.objectType);
        refuse(kRefuseBadType, L"bad object type");
        return;
    }
    // Ownership is let go of only after the cast succeeded. An object that is no message channel
    // is still held by object and is freed by the return above.
    object.release();
    OV_PROTO_LOG(s_plog, 8, L"instantiated requested MessageChannel type " << request.objectType << L" id "
                                                                     << static_cast<int32_t>(id) << L" " << request);
    channel->setChannelID(id);
    channel->setCloseObserver([this](OvMessageChannel& closed) { channelClosed(closed); });
    {
        Guard guard(m_channelLock);
        // From here m_created owns the channel. It is entered before the connection learns of it,
        // so that a close coming right after can already be released by releaseCreated.
        m_created.emplace_back(channel);
    }
    // The channel is in the connection's table before the reply goes out, because the peer may
    // send to it as soon as it hears that it exists. handleOpened comes after the reply, so
    // whatever the channel sends on opening follows it.
    connection.addChannel(channel);
    channel->setConnection(&connection);
    sendMessage(makeMessage(request, kCreateChannel, OvMessageHeader::kFlagResponse, header.m_msgID), &connection,
                true);
    channel->handleOpened(connection);
}

// Call with m_channelLock held, as it walks m_created without taking the lock itself.
size_t OvProtoChannel::openCreatedChannels()
{
    size_t open = 0;
    for (const auto& channel : m_created) {
        if (channel->getState() != CHANSTATE_CLOSED)
            ++open;
    }
    return open;
}

void OvProtoChannel::channelClosed(OvMessageChannel& channel)
{
    OvConnectionRef connection = getConnection();
    // Without a connection no release is queued; the channel stays in m_created and goes with the
    // destructor.
    if (!connection)
        return;
    // A release added after the teardown cancelled the stopped group's tasks
    // would stay there for good, holding the connection that owns the group.
    // Under the lock the loss is marked with, so a release added before the
    // mark is one the teardown cancels.
    Guard guard(m_channelLock);
    if (!m_connectionLost)
        m_taskGroup->addTask(new ReleaseTask(*connection, &channel));
}

void OvProtoChannel::releaseCreated(OvMessageChannel* channel, OvConnection& connection)
{
    // The channel left the connection's table when it closed; a delivery
    // that reached it before (the peer's close request among them) ends
    // first.
    connection.waitForDelivery();
    // Declared outside the locked scope so that the channel is destroyed after the lock is
    // released, at the end of the method. If the entry is not found, for example because it was
    // released before, this stays empty and nothing is freed.
    std::unique_ptr<OvMessageChannel> released;
    {
        Guard guard(m_channelLock);
        for (auto it = m_created.begin(); it != m_created.end(); ++it) {
            if (it->get() == channel) {
                released = std::move(*it);
                m_created.erase(it);
                break;
            }
        }
    }
    if (released)
        OV_PROTO_LOG(s_plog, 8, L"Releasing closed channel " << static_cast<int32_t>(released->getChannelID())
                                                             << L" of " << connection.getPeerText());
}
