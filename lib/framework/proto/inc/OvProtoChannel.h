// Channel 0 of every connection, serving both ends. The initiating end logs
// in: it fetches credentials (off the event loop, since a login handler may
// wait for a person, and given up when the connection goes, which never
// waits for that person), sends the hello, answers the challenge with
// hash(nonce + hash(salt + password)), reports every result to the login
// handler and starts over at once after a refusal; an error reply to the
// hello or the answer fails the login and ends the connection. The
// accepting end grades the peer's agent, hands out the user's salt and a
// fresh nonce, checks the answer through the authentication manager on task
// threads, slows guessing (OvLoginThrottle) and closes the connection at the
// eleventh failure. Both ends answer heartbeats and create the connection's
// other channels at each other's request, once the login on the connection
// has completed and only for the types this end serves (OvServedChannels).
//
// Locks: the base's handler lock (failure count and authenticated flag on
// the accepting side; held while a handler runs), then its channel lock (the
// login state, the pending and created channels), then the token lock (a
// leaf: nothing is called under it). A target channel's own
// locks are taken only inside its public operations, after ours. Salts,
// nonces, passwords and hashes never reach a log.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <atomic>

#include "OvAuthToken.h"
#include "OvConnection.h"
#include "OvLoginInfo.h"
#include "OvLoginThrottle.h"
#include "OvProtoChannelBase.h"

class OvAuthenticationRequest;
class OvAuthResponse;
class OvCapability;
class OvCreateChanState;
class OvHelloRequest;
class OvHelloResponse;
class OvLoginHandler;
class OvLogger;
class OvMessageHeader;
class OvRequestHandler;
class OvTaskGroup;
struct OvConnectionSetupState;

class OvProtoChannel : public OvProtoChannelBase {
public:
    // A failed login on one accepted connection beyond this many closes it.
    static constexpr uint32_t kMaxFailures = 10;
    // The heartbeat of an initiated connection until the hello response
    // brings the server's interval, and the idle allowance on top of that
    // interval on an accepted one.
    static constexpr int kInitialHeartbeatSeconds = 60;
    static constexpr int kIdleGraceSeconds = 60;
    static constexpr uint32_t kNonceLength = 4;
    // The longest agent name and host information kept from a hello: they
    // reach logs, the login record and metric names.
    static constexpr size_t kMaxAgentNameLength = 64;
    static constexpr size_t kMaxAgentHostInfoLength = 128;

    // Makes every connection built without a protocol channel get one of
    // these; returns the factory it replaces.
    static OvConnection::ProtoChannelFactory install();

    // Fills a nonce; false when no random bytes could be had. OpenSSL's
    // RAND_bytes unless replaced (tests replace it to fix the challenge).
    using NonceSource = std::function<bool(uint8_t* out, size_t length)>;
    // Returns the source it replaces; an empty source restores RAND_bytes.
    static NonceSource setNonceSource(NonceSource source);

    OvProtoChannel();
    ~OvProtoChannel() override;

    // Asks login results and credentials of this handler instead of the login
    // manager (not owned; null: the login manager).
    void setLoginHandler(OvLoginHandler* handler) override;
    OvLoginHandler* getLoginHandler() override { return loginHandler(); }

    // --- OvProtoChannelBase ----------------------------------------------------
    void connectionOpened(bool initiator, OvConnection& connection) override;
    ACE_Time_Value getAcceptIdleTimeout() override;
    void sendHeartbeat(OvConnection& connection) override;
    OvAuthToken getAuthToken() override;
    OvTaskGroup* getTaskGroup() override;
    void connectChannel(OvMessageChannel& channel) override;
    void cancelChannelCreation(OvMessageChannel& channel) override;
    void handleLostConnection() override;
    // What a connection through a proxy lost before the hello reply reports:
    // the scheme of a refused proxy login (10 Basic, 11 NTLM), else 9.
    static int32_t proxyLossCode(const OvConnectionSetupState& state);

    // --- handlers' entry points (event-loop threads) ----------------------------
    void handleHeartbeatRequest(const OvMessageHeader& header, OvConnection& connection);
    void handleHeartbeatResponse(const OvMessageHeader& header, OvConnection& connection);
    void handleHelloRequest(const OvHelloRequest& request, const OvMessageHeader& header, OvConnection& connection);
    void handleAuthRequest(const OvAuthenticationRequest& request, const OvMessageHeader& header,
                           OvConnection& connection);
    void handleHelloResponse(const OvHelloResponse& response, OvConnection& connection);
    void handleAuthResponse(const OvAuthResponse& response, OvConnection& connection);
    // The peer answered the hello or the authentication with an error
    // status: reports a failed login and closes the connection.
    void handleLoginErrorReply(const OvMessageHeader& header, OvConnection& connection);
    void handleCreateChannelRequest(const OvCreateChanState& request, const OvMessageHeader& header,
                                    OvConnection& connection);
    void handleCreateChannelResponse(uint32_t channelId, OvConnection& connection);
    void handleCreateChannelRefused(uint32_t channelId, const OvMessageHeader& header, OvConnection& connection);

    // --- accepting side, from its tasks ------------------------------------------
    // The grade of an incoming agent against the protocol manager's table.
    static OvCapability checkAgentVersion(const OvCapability& agent);
    void handleUserSaltLookup(bool lookupError, const OvObject* user, uint32_t msgId,
                              std::unique_ptr<OvHelloResponse> response, OvConnection& connection);
    // Counts a failure or records the success; false when the failure closed
    // the connection (nothing more may be sent).
    bool handleAuthResult(OvConnection& connection, int32_t code, const OvAuthToken& token);
    void sendAuthResponse(const OvAuthToken& token, int32_t code, uint32_t msgId, OvConnection& connection);

    bool isAuthenticated() override;
    // Before the login of an accepted connection: the configured pre-login
    // body limit; otherwise none.
    uint64_t getInputLimit() override;
    // Channels this end created at the peer's request and still holds (a
    // closed one is released on the channel's task group).
    size_t getCreatedChannelCount();
    uint32_t getFailureCount();
    // This end's copy of the login (after a success: user id and display name
    // as the server gave them; the clear password never survives the salt).
    OvLoginInfo getLoginInfo();

    static OvLogger* s_plog;

private:
    class Handlers;
    class Greeting;
    class HelloTask;
    class SaltTask;
    class AuthTask;
    class ReleaseTask;

    // Fetches credentials off the event loop and sends the hello when they
    // arrive.
    void sendHello(OvConnection& connection);
    // The credentials arrived (supplied false: none): the hello, or the end
    // of the connection.
    void greet(OvConnection& connection, bool supplied, const OvLoginInfo& login);
    // The connection went away: the ask for credentials still running is
    // given up (its handler told) and its answer will be dropped.
    void abandonGreeting();
    void sendAuthRequest(OvConnection& connection);
    void relogin(OvConnection& connection);
    void reportResult(int32_t code);
    void failLogin(OvConnection& connection);
    OvLoginHandler* loginHandler();
    // A channel created for the peer has closed: it is freed on the task
    // group, once no delivery can reach it any more.
    void channelClosed(OvMessageChannel& channel);
    void releaseCreated(OvMessageChannel* channel, OvConnection& connection);
    // Created channels not closed yet. Channel lock held.
    size_t openCreatedChannels();
    // The throttle's admission of a login step of the user from the
    // connection's peer address; a wait is logged.
    OvLoginThrottle::Turn admitLoginStep(OvConnection& connection, const OvString& domain, const OvString& user,
                                         OvLoginThrottle::Step step);

    std::unique_ptr<Handlers> m_handlers;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    OvLoginHandler* m_loginHandler = nullptr;

    // Guarded by the channel lock.
    uint32_t m_nextChannelId = 1;
    std::deque<OvMessageChannel*> m_pending;
    std::vector<std::unique_ptr<OvMessageChannel>> m_created;
    OvLoginInfo m_loginInfo;
    // The latest greeting of an initiated connection; abandoned at the loss.
    std::shared_ptr<Greeting> m_greeting;
    // The connection has gone: no greeting starts any more, and a created
    // channel that closes from now on is freed with this channel, as the
    // teardown has stopped the task group that would release it.
    bool m_connectionLost = false;
    int32_t m_hashAlgorithm = 0;
    std::vector<uint8_t> m_nonce;
    std::vector<uint8_t> m_salt;
    bool m_resultReported = false;
    bool m_helloReceived = false;
    // Guarded by the handler lock (the accepting side changes them on task
    // threads), read under either.
    std::atomic<bool> m_authenticated{false};
    uint32_t m_failureCount = 0;
    // Accepting side, until the login: the largest incoming message.
    std::atomic<uint64_t> m_preLoginLimit{UINT64_MAX};
    // The peer's identity; its own leaf lock, because the connection asks
    // for it with its output lock held (traffic accounting) while a reply
    // may be leaving under the handler lock.
    std::mutex m_tokenLock;
    OvAuthToken m_token;
};
