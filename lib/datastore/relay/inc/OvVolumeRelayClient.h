// The channel through which a remote volume sends volume requests to a relay
// server and receives their results. It matches replies to requests by
// message id, hands record results to the caller's response listener and
// query results to the caller's query, keeps every open query alive across
// reconnects by opening it again above the last change id it delivered, and
// refuses a server whose record schema differs from ours.
//
// Requests may come from any thread; replies arrive on the event-loop thread.
// executeQuery, getQueryResultCount and getBucketChid block the caller until
// the answer, the channel's reset or its close; called on an event-loop thread
// they fail at once instead (status 3). Every blocked or waiting request is
// released, with status 3, by an error reply, a reset or the channel's close;
// getBucketChid also by the reply time-out, so that a service that stopped
// answering on a live connection cannot hold its caller for good.
//
// A query reopened after a lost connection asks for the changes above the
// last one it delivered; when its listener hears removals, removed records
// above that point come too, as removals: a record removed while the
// connection was away is not missed.
//
// Lock order: the client lock (open-query map), then a relay query's lock,
// then an open-query handler's held-results lock; the channel's own locks
// are never taken under any of these (the channel tells the handlers of a
// reset under its lock, and they take a relay query's lock): messages are
// made and sent from copies taken under them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvMessageChannel.h"

class OvAuthToken;
class OvDatastoreResponseListener;
class OvDevSchemaRequestHdlr;
class OvDsId;
class OvLogger;
class OvMessage;
class OvQuery;
class OvRecord;
struct OvRelayQuery;
struct OvRelayWait;
class OvRemoteQueryResult;
class OvRemoteVolume;
class OvResponseHandler;

class OvVolumeRelayClient : public OvMessageChannel {
public:
    // owner (not owned) hears the channel's ups and downs; may be null.
    explicit OvVolumeRelayClient(OvRemoteVolume* owner);
    ~OvVolumeRelayClient() override;

    // --- asynchronous record operations: the listener (may be null) hears
    // the result once, status 3 when the channel fails or refuses first.
    void getRecord(OvDatastoreResponseListener* listener, const OvAuthToken& token, const OvDsId& path);
    void saveRecord(const OvAuthToken& token, OvDatastoreResponseListener* listener, const OvRecord& record,
                    uint32_t flags);
    void removeRecord(const OvAuthToken& token, OvDatastoreResponseListener* listener, const OvDsId& path,
                      uint32_t flags, uint32_t deletionFlags);
    void incrCounter(OvDatastoreResponseListener* listener, const OvAuthToken& token, const OvDsId& path,
                     int64_t initVal, int64_t incrAmnt);

    // --- queries
    // Registers the query and sends its OpenQuery; returns at once.
    void openQuery(OvQuery& query, const OvAuthToken& token);
    // Forgets the query (later results are dropped) and tells the server.
    void closeQuery(OvQuery& query);
    // Blocks until every result has been handed to the query: 0, or 3 when
    // the execution failed or the channel reset or closed first.
    uint32_t executeQuery(OvQuery& query, const OvAuthToken& token);
    // Blocks; count stays 0xFFFFFFFF unless the server answered.
    uint32_t getQueryResultCount(OvQuery& query, const OvAuthToken& token, uint32_t& count);
    // Blocks; 0 for a bucket without changes, OvVolume::kUnknownChangeId when
    // the server answered with a failure or no answer came.
    int64_t getBucketChid(const OvAuthToken& token, int32_t bucket);

    // --- channel
    void handleLostConnection() override;
    void handleOpened(OvConnection& connection) override;
    // The channel type the peer creates for us.
    OvString getPeerObjectType() const override;

    // The server announced a schema other than ours (on connection): the
    // channel closes and stays closed, every request waiting on it and every
    // later one answers 3, and the incompatibility is logged and reported to
    // the platform monitor agent. The process carries on.
    void rejectSchema(uint32_t version, OvConnection& connection);
    bool isSchemaRejected() const { return m_schemaRejected.load(); }
    // Open queries (tests and diagnostics).
    size_t getOpenQueryCount();
    // A record the service sent (a reply's, a query result's), as this
    // computer takes it: without the fields its type declares local to one
    // computer (ovDropLocalFields), unless the owning volume shares them with
    // its server. The merge of a save then keeps this computer's own values.
    // Null: nothing.
    void dropPeerLocalFields(OvRecord* record) const;

    // How long getBucketChid waits for its answer: by default the time after
    // which the accepting side takes a silent peer for gone (the heartbeat
    // interval and a minute). ms 0 puts the default back.
    static void setReplyTimeoutMs(int64_t ms);
    static int64_t getReplyTimeoutMs();

    static OvLogger* s_plog;
    // The two hold-back messages of reopened queries go here.
    static OvLogger* s_pparserLog;

private:
    // Sends an OpenQuery for the relay query (floor 0: the query's own) and
    // returns its message id. withRemoved (a reopening): a query whose
    // listener hears removals asks for the removed records too.
    uint32_t sendOpenQuery(const std::shared_ptr<OvRelayQuery>& relayQuery, int64_t chidFloor,
                           OvConnection* connection, bool withRemoved);
    // Sends a record request with its handler and keeps the listener's
    // bookkeeping.
    template <class Handler>
    void sendRecordRequest(std::unique_ptr<OvMessage> message, OvDatastoreResponseListener* listener,
                           const OvAuthToken& token);
    // A blocking request on an event-loop thread: logged, refused.
    bool refuseBlocking(const wchar_t* what);
    // Sends a request whose handler releases wait, waits (at most timeoutMs
    // when it is above 0, then status 3), and withdraws the handler.
    void sendAndWait(std::unique_ptr<OvMessage> message, std::unique_ptr<OvResponseHandler> handler,
                     const std::shared_ptr<OvRelayWait>& wait, int64_t timeoutMs = 0);
    // Whether the channel is closed: a request sent now had its handler
    // dropped, and the sender answers it itself, so that nobody waits for it.
    bool isClosed();

    OvRemoteVolume* m_owner; // not owned
    ACE_Recursive_Thread_Mutex m_clientLock;
    // Guarded by m_clientLock: message id of the OpenQuery serving each query.
    std::map<uint32_t, std::shared_ptr<OvRelayQuery>> m_openQueries;
    bool m_openedOnce = false;
    std::unique_ptr<OvDevSchemaRequestHdlr> m_schemaHandler;
    std::atomic<bool> m_schemaRejected{false};
};
