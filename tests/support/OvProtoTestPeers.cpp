/*
 * Runs client and server ends of real TCP connections in one process and supplies the scripted
 * logins around them. ovProtoTestPrepareServer sets up the process-wide singletons;
 * OvProtoTestPeers then starts the threads and the listener, makes client ends in connect and
 * hands out accepted ends in accept. A client end gets credentials from the login handler, the
 * authentication handler checks the hash that arrives, and the outcome is recorded in loginResult.
 * These doubles guard their state with a mutex of their own, and tests wait for it with a time
 * limit, so a lost message ends in a false result and not in a stall.
 */
#include "OvProtoTestPeers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <ace/Acceptor.h>
#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>

#include "OvAuthCredentials.h"
#include "OvAuthManager.h"
#include "OvAuthToken.h"
#include "OvBinary.h"
#include "OvConnectionAcceptor.h"
#include "OvConnectionT.h"
#include "OvEmptyMessage.h"
#include "OvMessageChannel.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvResponseHandlerT.h"
#include "OvEventLoop.h"
#include "OvHash.h"
#include "OvLoginInfo.h"
#include "OvObjectFactory.h"
#include "OvProtocolManager.h"
#include "OvServedChannels.h"
#include "OvLoginThrottle.h"
#include "OvPeerLimits.h"
#include "OvRecord.h"
#include "OvTestPatience.h"
#include "OvThreadTaskManager.h"
#include "OvValue.h"

namespace {

using Connection = OvConnectionT<ACE_SOCK_Stream>;

// An absolute time, so it has to be computed afresh for each wait: 60 seconds from this call.
ACE_Time_Value deadline() { return ACE_OS::gettimeofday() + ACE_Time_Value(60); }

// A user record as the datastore hands it out: only its salt matters here.
class TestUser : public OvObject {
public:
    explicit TestUser(const Bytes& salt = {}) : m_salt(salt) {}
    void exchange(OvExchangeContext& context) override
    {
        OvObject::exchange(context);
        // The salt is only written out; loading a record leaves m_salt as it was.
        if (!context.isLoad())
            context.record->setValueField("password_salt",
                                          OvValue(OvBinary(m_salt.data(), static_cast<uint32_t>(m_salt.size()))));
    }

private:
    Bytes m_salt;
};

// The name has to match the one ovProtoTestPrepareServer allows for clients.
OvObjectFactoryT<OvProtoTestChannel> s_channelFactory(L"OvProtoTestChannel", L"OvMessageChannel");

} // namespace

Bytes md5Of(const Bytes& a, const Bytes& b)
{
    // An MD5 digest has 16 bytes, and the buffer needs its full size before computeHash writes
    // through the raw pointer.
    Bytes out(16);
    OvHash::instance().computeHash(OvHash::HASH_MD5, a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                   static_cast<uint32_t>(b.size()), out.data());
    return out;
}

Bytes bytesOfHex(const char* hex)
{
    Bytes out;
    // Checking both characters stops before a lone last digit, which is dropped: "0aff1" gives 0a
    // and ff.
    for (const char* p = hex; p[0] && p[1]; p += 2) {
        // Stays 0 when the pair does not start with a hex digit, so "zz" adds a zero byte and
        // raises no error.
        unsigned value = 0;
        std::sscanf(p, "%2x", &value);
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::string hexOf(const Bytes& bytes)
{
    std::string out;
    // Two digits and the terminating null; %02x keeps the leading zero, so 10 becomes "0a" and
    // bytesOfHex can read the result back.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

void ovProtoTestPrepareServer(const wchar_t* agent, const Bytes& salt)
{
    OvProtoTestAuthHandler& auth = OvProtoTestAuthHandler::instance();
    // Has to come before addUser, as it empties the user table.
    auth.reset();
    auth.addUser(L"alice", salt, L"secret", 42, L"Alice A");
    OvProtocolManager& protocol = OvProtocolManager::instance();
    protocol.setAgentName(agent);
    protocol.setAgentVersion(OvVersion(1, 5));
    protocol.addCapability(OvCapability(OvCapability::kAgentKey, agent, OvVersion(1, 5), OvCapability::OK));
    // The list belongs to the process, so channels allowed by an earlier test are dropped before
    // the one needed here is added.
    OvServedChannels::instance().clear();
    OvServedChannels::instance().allow(false, L"OvProtoTestChannel");
    // Every test fails logins from 127.0.0.1 on purpose: the default limits,
    // except that failures are not slowed down (the slowing is tested end
    // to end) and no earlier test's failures count.
    OvPeerLimits::Values limits;
    limits.freeLoginFailures = 1000000;
    OvPeerLimits::set(limits);
    OvLoginThrottle::instance().clear();
}

// --- peers -------------------------------------------------------------------------

class OvProtoTestPeers::Listener {
public:
    // Acceptor and connector live together so that the destructor can drop both in one step, after
    // the event loop has closed.
    OvConnectionAcceptor<ACE_SOCK_Stream, ACE_SOCK_Acceptor> acceptor;
    ACE_Connector<Connection, ACE_SOCK_Connector> connector;
    uint16_t port = 0;
};

OvProtoTestPeers::OvProtoTestPeers(int reactorThreads)
{
    // The previous factory is kept because the setting is process-wide; the destructor puts it
    // back.
    m_previousFactory = OvProtoChannel::install();
    OvThreadTaskManager::instance()->start();
    OvEventLoop::instance()->setNumThreads(reactorThreads);
    OvEventLoop::instance()->start();
    // The connector takes the reactor the event loop has just made.
    m_listener = std::make_unique<Listener>();
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; the port
    // actually bound is read back below.
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    if (m_listener->acceptor.open(any, ACE_Reactor::instance()) == -1)
        throw std::runtime_error("test listener: cannot listen");
    m_supervisor.addAcceptor(&m_listener->acceptor);
    ACE_INET_Addr bound;
    m_listener->acceptor.acceptor().get_local_addr(bound);
    m_listener->port = bound.get_port_number();
}

OvProtoTestPeers::~OvProtoTestPeers()
{
    // Closed first, so that no new connection is accepted while the existing ones are being ended.
    m_listener->acceptor.close();
    for (OvConnectionRef& ref : m_made)
        ref->close(0);
    m_made.clear();
    // Every connection made has an accepted twin; both end.
    const size_t expected = 2 * m_connects;
    // An accepted end may reach the supervisor only after its client end was closed, so each round
    // closes what has arrived and waits for just one more teardown. With 3 connects, 6 teardowns
    // are expected; at 4 done, the round waits for 5 and then looks for new arrivals again.
    for (int round = 0; round < 60 && m_supervisor.teardowns() < expected; ++round) {
        for (OvConnectionRef& ref : m_supervisor.drainIncoming())
            ref->close(0);
        m_supervisor.waitForTeardownsDone(std::min(expected, m_supervisor.teardowns() + 1));
    }
    // Covers the case where the rounds ran out before the full count was reached.
    m_supervisor.waitForTeardownsDone(expected);
    OvEventLoop::instance()->close();
    m_listener.reset();
    // The channels the teardowns closed end on the shared task threads.
    OvMessageChannel::awaitAllTeardowns();
    // Stopped only after the wait above, since channel teardowns still need its threads.
    OvThreadTaskManager::instance()->stop();
    OvConnection::setProtoChannelFactory(m_previousFactory);
}

OvConnectionRef OvProtoTestPeers::connect(OvLoginHandler* handler)
{
    auto proto = std::make_unique<OvProtoChannel>();
    // The raw pointer is taken before the move empties proto; it is needed to link the channel
    // back to its connection.
    OvProtoChannel* channel = proto.get();
    auto* connection = new Connection(std::move(proto));
    OvConnectionRef hold(connection);
    channel->setConnection(connection);
    channel->setLoginHandler(handler);
    connection->setPeer(L"127.0.0.1", m_listener->port);
    ACE_INET_Addr address(m_listener->port, "127.0.0.1");
    if (m_listener->connector.connect(connection, address) == -1)
        return OvConnectionRef();
    // Counted only after a successful connect, because the destructor expects two teardowns for
    // each count.
    ++m_connects;
    m_made.push_back(hold);
    return hold;
}

OvConnectionRef OvProtoTestPeers::accept()
{
    // An empty reference is passed on but not stored; the others go into m_made, so the destructor
    // closes them even if the test does not.
    OvConnectionRef ref = m_supervisor.takeIncoming();
    if (ref)
        m_made.push_back(ref);
    return ref;
}

OvProtoChannel& OvProtoTestPeers::proto(const OvConnectionRef& connection)
{
    // The cast is unchecked. It relies on connect creating an OvProtoChannel itself and on the
    // factory installed in the constructor for accepted ends.
    return *static_cast<OvProtoChannel*>(connection->getProtoChannel());
}

namespace {

class RoundTripHandler : public OvResponseHandlerT<OvProtoChannel, OvEmptyMessage> {
public:
    RoundTripHandler(OvProtoChannel* channel, std::shared_ptr<OvCountdown> done)
        : OvResponseHandlerT(L"ov.heartbeat", channel), m_done(std::move(done))
    {
    }
    void handle(const OvMessageHeader&, std::unique_ptr<OvEmptyMessage>, OvConnection&) override
    {
        m_done->countDown();
    }

private:
    // Shared with roundTrip, because the handler can outlive a call that timed out and may still
    // count down afterwards.
    std::shared_ptr<OvCountdown> m_done;
};

} // namespace

bool OvProtoTestPeers::roundTrip(const OvConnectionRef& end)
{
    auto done = std::make_shared<OvCountdown>(1);
    OvProtoChannel& channel = proto(end);
    channel.sendRequest(channel.makeStatusMessage(L"ov.heartbeat", 0, 0, 0, OvString()),
                        std::make_unique<RoundTripHandler>(&channel, done), end.get(), true);
    // False when no answer came within the deadline.
    return done->timedWait(deadline());
}

// --- login events ------------------------------------------------------------------------

OvProtoTestLoginEvents::OvProtoTestLoginEvents() : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr))
{
    attach();
}

OvProtoTestLoginEvents::~OvProtoTestLoginEvents()
{
    // Done here and not left to the base class, while the mutex and the result list that
    // handleEvent uses still exist.
    OvPlatformEventManager::instance()->removeListener(this);
    detach();
}

bool OvProtoTestLoginEvents::acceptsEvent(OvPlatformEvent* event)
{
    // handleEvent casts without a check and depends on this filter.
    return dynamic_cast<OvLoginEvent*>(event) != nullptr;
}

void OvProtoTestLoginEvents::handleEvent(OvPlatformEvent* event)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_results.push_back(static_cast<OvLoginEvent*>(event)->getAuthResult());
    m_changed.notify_all();
}

bool OvProtoTestLoginEvents::waitFor(uint32_t result)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, kTestPatience, [&] {
        // Results are never removed, so an event that arrived before the call counts too, and a
        // second wait for the same value returns at once.
        return std::find(m_results.begin(), m_results.end(), result) != m_results.end();
    });
}

// --- authentication handler ----------------------------------------------------------

const wchar_t* const OvProtoTestAuthHandler::kDomain = L"test.domain";

OvProtoTestAuthHandler& OvProtoTestAuthHandler::instance()
{
    // The initializer of a static local runs once even with several threads calling, so the
    // handler is registered a single time.
    static OvProtoTestAuthHandler* s_handler = [] {
        auto* handler = new OvProtoTestAuthHandler(); // kept: the manager cannot drop it
        OvAuthManager::instance().addHandler(kDomain, handler);
        return handler;
    }();
    return *s_handler;
}

void OvProtoTestAuthHandler::addUser(const OvString& name, const Bytes& salt, const OvString& password,
                                     uint32_t userId, const OvString& displayName, uint32_t roles)
{
    // Only the salted hash is stored, not the password. Adding a name again replaces the earlier
    // entry.
    Bytes hash(16);
    OvHash::instance().hashString(password, OvBinary(salt.data(), static_cast<uint32_t>(salt.size())),
                                  OvHash::HASH_MD5, hash.data());
    std::lock_guard<std::mutex> guard(m_lock);
    m_users[name] = User{salt, hash, userId, displayName, roles};
}

void OvProtoTestAuthHandler::reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_users.clear();
    m_hashes.clear();
    m_hold = false;
    // Arms the countdown again; without this, entered() would still be at zero from an earlier
    // held login.
    m_entered.setCount(1);
}

void OvProtoTestAuthHandler::holdNextAuthentication()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = true;
}

void OvProtoTestAuthHandler::release()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = false;
    m_changed.notify_all();
}

int OvProtoTestAuthHandler::authenticateCalls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Each authenticate call adds one hash, so the list's size is the number of calls since the
    // last reset.
    return static_cast<int>(m_hashes.size());
}

std::vector<Bytes> OvProtoTestAuthHandler::receivedHashes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hashes;
}

int32_t OvProtoTestAuthHandler::authenticate(const OvAuthCredentials& credentials, OvAuthToken& token)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Recorded before the hold and the user lookup, so held calls and unknown users are counted as
    // well.
    m_hashes.push_back(*credentials.hash);
    if (m_hold) {
        m_entered.countDown();
        // The wait gives up the mutex, which is what lets release get in. m_hold is not cleared
        // here, so further calls also wait until release; after the time limit the login goes on
        // regardless.
        m_changed.wait_for(guard, kTestPatience, [&] { return !m_hold; });
    }
    const auto it = m_users.find(credentials.userName);
    if (it == m_users.end())
        return 1;
    // The client proves it knows the password by sending the MD5 of the nonce followed by the
    // salted password hash; the same value is computed here from the stored hash. The token is
    // filled in only after a match: 1 means unknown user, 2 wrong hash, 0 success.
    if (md5Of(*credentials.nonce, it->second.passwordHash) != *credentials.hash)
        return 2;
    token.setDomain(credentials.domain);
    token.setUserId(it->second.userId);
    token.setDisplayName(it->second.displayName);
    token.setRoles(it->second.roles);
    return 0;
}

bool OvProtoTestAuthHandler::getUser(const OvString& userName, OvObject*& user)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_users.find(userName);
    if (it == m_users.end())
        return false;
    // No pointer is kept here, so the object is left to the caller.
    user = new TestUser(it->second.salt);
    return true;
}

// --- login handler -----------------------------------------------------------------------

OvProtoTestLoginHandler::OvProtoTestLoginHandler(std::initializer_list<Credentials> script) : m_script(script) {}

OvProtoTestLoginHandler::~OvProtoTestLoginHandler()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_hold = false;
    m_changed.notify_all();
    // Waiting releases the mutex, so a held getLogin can wake, finish and lower m_inside. The time
    // limit keeps a stuck call from blocking the test for good.
    m_changed.wait_for(guard, kTestPatience, [this] { return m_inside == 0; });
}

void OvProtoTestLoginHandler::hold()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = true;
}

void OvProtoTestLoginHandler::release()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = false;
    m_changed.notify_all();
}

bool OvProtoTestLoginHandler::getLogin(OvLoginInfo& login, int32_t, const OvString&)
{
    std::unique_lock<std::mutex> guard(m_lock);
    ++m_getLoginCalls;
    ++m_inside;
    // Told on every way out, under the lock, so that the destructor's wait
    // ends only once nothing here touches the handler any more.
    struct Leaving {
        OvProtoTestLoginHandler& handler;
        // leaving is declared after guard and therefore destroyed before it, while the mutex is
        // still locked.
        ~Leaving()
        {
            --handler.m_inside;
            handler.m_changed.notify_all();
        }
    } leaving{*this};
    // Signalled before the wait, so a test can learn through asked() that a held request has
    // arrived.
    m_asked.countDown();
    m_changed.wait_for(guard, kTestPatience, [&] { return !m_hold; });
    if (m_script.empty())
        return false;
    // A copy, since erasing the front entry would invalidate a reference. With the script A, B,
    // three calls yield A, B, B; an empty script refuses the login.
    const Credentials credentials = m_script.front();
    if (m_script.size() > 1)
        m_script.erase(m_script.begin());
    login.setDomain(OvProtoTestAuthHandler::kDomain);
    login.setUsername(credentials.user);
    login.setPassword(credentials.password);
    return true;
}

void OvProtoTestLoginHandler::loginResult(const OvLoginInfo& login, int32_t code)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_results.push_back(code);
    m_last = login;
    m_changed.notify_all();
}

void OvProtoTestLoginHandler::versionIncompatible(const OvCapability&)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // No wait condition reads this count, so nobody is notified.
    ++m_versionCalls;
}

void OvProtoTestLoginHandler::loginAbandoned()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_abandonedCalls;
}

int OvProtoTestLoginHandler::abandonedCalls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_abandonedCalls;
}

bool OvProtoTestLoginHandler::waitForResults(size_t n)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // n is the total since construction: after two results, waiting for the next one takes n = 3.
    return m_changed.wait_for(guard, kTestPatience, [&] { return m_results.size() >= n; });
}

std::vector<int32_t> OvProtoTestLoginHandler::results()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_results;
}

int OvProtoTestLoginHandler::getLoginCalls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_getLoginCalls;
}

int OvProtoTestLoginHandler::versionCalls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_versionCalls;
}

OvLoginInfo OvProtoTestLoginHandler::lastLogin()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last;
}

// --- channel -----------------------------------------------------------------------------

void OvProtoTestChannel::handleOpened(OvConnection& connection)
{
    OvMessageChannel::handleOpened(connection);
    m_opened.countDown();
}

// The count falls only after the base class has handled the opening, and it stays at zero, so a
// call made after the opening returns true at once.
bool OvProtoTestChannel::waitOpened() { return m_opened.timedWait(deadline()); }
