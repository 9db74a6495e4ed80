// The answering end of the volume relay protocol: a channel a peer asks for
// by the type "OvVolumeRelayServer" once it has logged in. Every request runs
// against this process's datastore in a session of the caller's identity and
// gets exactly one reply (a standing query a stream of results until it is
// closed). The identity is the channel's: the peer's own login on an accepted
// connection, or the superuser on a connection this process made; only a
// superuser channel acts on the tokens carried in request bodies.
//
// Threads: request handlers run on event-loop threads and only decode and
// queue; all work of one channel runs one task at a time on the volume-server
// thread pool (the request group); a datastore result that comes within the
// request's own call (a local volume) becomes the reply on that same task,
// one that comes later becomes it one at a time per channel on
// OvVRSResultTaskManager (the result group); query
// results are relayed from the shared task manager. Sending is safe from any
// of them. The pending table has its own mutex (a leaf: nothing is called
// under it but the table's own work). The query table has none: only request
// tasks, which never overlap, and closeAll, which runs after both groups have
// stopped, touch it.
//
// Closing: the close may come on an event-loop thread, so closeAll (which
// waits for the running request and result tasks) runs as a deferred
// teardown on a task thread of its own (see OvMessageChannel::deferTeardown).
// Until it has ended, the channel's tasks and relay listeners may still
// reach it; it stays alive meanwhile, as the teardown holds the connection
// that owns it and the destructor waits for the teardown. Opened again
// before the teardown has run, the channel holds the new opening's requests
// and restarts its groups once it has. The intake lock (state of the close
// and the held requests) comes before the task manager's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvConnectionRef.h"
#include "OvMessageChannel.h"

class OvDatastoreSession;
class OvDsRelayListener;
class OvLogger;
class OvObject;
class OvQuery;
class OvRecord;
class OvRequestHandler;
class OvTask;
class OvTaskGroup;

class OvVolumeRelayServer : public OvMessageChannel {
public:
    OvVolumeRelayServer();
    // closeAll, then the members go.
    ~OvVolumeRelayServer() override;

    // Starts the pools every relay channel's requests and answers run on
    // (they otherwise start with the first channel). Starting a pool waits
    // for each of its new threads; a serving process calls this before it
    // accepts connections, so that no channel creation, and no other
    // connection's input on the event loop, waits for it.
    static void startPools();

    // Takes the identity of the connection, reports "remote_vol_login",
    // sends "DevSchema", then opens as any channel.
    void handleOpened(OvConnection& connection) override;
    // Reports "remote_vol_logout" and hands closeAll to a deferred teardown;
    // returns without waiting for the running tasks.
    void handleClose() override;

    // A session opened with the identity a request runs under and the
    // channel's session number.
    std::unique_ptr<OvDatastoreSession> makeSession(const OvAuthToken& requestToken);

    // --- intake (request handlers, event-loop threads) -------------------------
    // Adds a work task to the request group (which then owns it); held back
    // while an earlier close's teardown has not run.
    void queueRequest(OvTask* task);
    // The save or remove flags of a request as this channel's peer may set
    // them: a superuser's as they are, anyone else's without those that
    // hide a change from other devices or open queries.
    uint32_t peerFlags(uint32_t flags, const wchar_t* operation) const;
    // A record this channel's peer saves, or one it is about to be sent,
    // without the fields the record's type declares local to one computer
    // (ovDropLocalFields): a peer that is not the service's own (superuser)
    // neither sets what the service says about its own storage nor reads
    // it. The stored record's own values stay, as the merge keeps what a
    // saved record does not carry. Null: nothing.
    void dropPeerLocalFields(OvRecord* record, const wchar_t* operation) const;
    OvTaskGroup* getRequestGroup() const { return m_requestGroup.get(); }
    OvTaskGroup* getResultGroup() const { return m_resultGroup.get(); }

    // --- query proxy (request tasks) -------------------------------------------
    void executeProxyQuery(std::unique_ptr<OvQuery> query, const OvAuthToken& token);
    void openProxyQuery(std::unique_ptr<OvQuery> query, const OvAuthToken& token);
    void getQueryResultCount(std::unique_ptr<OvQuery> query, const OvAuthToken& token);
    void closeProxyQuery(std::unique_ptr<OvQuery> query);
    size_t getOpenQueryCount() const { return m_queries.size(); }

    // --- replies -----------------------------------------------------------------
    // A response of the type under the message id carrying body. Without
    // flush it waits in the connection's queue for the next reply sent with
    // flush, which the caller must ensure comes.
    void sendReply(const OvObject& body, const OvString& type, uint32_t msgId, bool flush = true);
    // A response without body carrying a failure status and its text.
    void sendFailure(const OvString& type, uint32_t msgId, uint32_t status, const OvString& text);

    // --- pending table (relay listeners) ----------------------------------------
    // A peer that reuses a message id gets a second entry, so that closing
    // still finds every waiting listener.
    void addPending(uint32_t msgId, OvDsRelayListener* listener);
    // Only the entry of that listener: a later request that reused the id
    // keeps its own.
    void removePending(uint32_t msgId, OvDsRelayListener* listener);
    size_t getPendingCount();

    // Stops the request group, then the result group (tasks not yet run are
    // dropped), closes the standing queries, then deletes every waiting relay
    // listener. Nothing is sent for this channel's work afterwards.
    void closeAll();

    const OvAuthToken& getChannelToken() const { return m_token; }
    int32_t getSessionNumber() const { return m_sessionNumber; }

    static OvLogger* s_plog;

private:
    struct Standing;

    // The identity of the channel, from the connection it opens on.
    void open(OvConnection& connection);
    void reportLogin();
    void reportLogout();
    void sendSchema(OvConnection& connection);
    // The connection replies go on; empty once the channel closes.
    OvConnectionRef replyConnection();
    // The deferred teardown: closeAll; the last one restarts the groups of
    // an opening that came meanwhile and gives them its requests.
    void finishClose();

    std::vector<std::unique_ptr<OvRequestHandler>> m_handlers;
    // The standing query and the session it runs in, by query id.
    std::map<uint32_t, std::unique_ptr<Standing>> m_queries;
    ACE_Thread_Mutex m_pendingLock;
    std::multimap<uint32_t, OvDsRelayListener*> m_pending; // owned: deleted when they finish or by closeAll
    std::unique_ptr<OvTaskGroup> m_resultGroup;
    std::unique_ptr<OvTaskGroup> m_requestGroup;
    OvAuthToken m_token;
    int32_t m_sessionNumber;
    // Replies do not ask the base for its connection: a lost connection is
    // handled with the base's connection lock held, and its close waits here
    // for the query results being relayed. A leaf lock.
    ACE_Thread_Mutex m_replyLock;
    OvConnectionRef m_replyConnection;
    // Guarded by m_intakeLock.
    ACE_Thread_Mutex m_intakeLock;
    bool m_closed = false;
    int m_closesPending = 0; // teardowns that have not ended
    std::vector<std::unique_ptr<OvTask>> m_heldRequests;
};
