// The relay client's per-request state and response handlers: what each kind
// of reply does with the caller's listener, query or waiting thread. Only
// OvVolumeRelayClient creates them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvBucketChidMsg.h"
#include "OvCountdown.h"
#include "OvDatastoreMsg.h"
#include "OvRemoteQueryResult.h"
#include "OvRequestHandlerT.h"
#include "OvResponseHandlerT.h"
#include "OvSchemaMsg.h"
#include "OvVolumeRelayClient.h"

class OvDatastoreResponseListener;
class OvQuery;

// The relay client's state of one open query, shared by the open-query map,
// the handlers of its OpenQuery requests and sends in progress; freed with
// the last of them.
struct OvRelayQuery {
    OvRelayQuery(OvQuery& q, const OvAuthToken& t);

    // Guards the members below; taken after the client lock, before a
    // handler's held-results lock.
    ACE_Recursive_Thread_Mutex lock;
    OvQuery* query; // the caller's, not owned; untouched once closed
    OvAuthToken token;
    // The floor of the next OpenQuery.
    int64_t chidFloor;
    // The highest change id of an update, removal or revocation seen.
    int64_t lastChid = 0;
    // The current opening delivered its "updates complete".
    bool currentComplete = false;
    // Some opening did.
    bool completedOnce = false;
    // Closed by its owner: every later result is dropped.
    bool closed = false;
};

// Exactly one answer per record request: the reply, the channel's failure or
// the sender's own refusal, whichever comes first.
struct OvRelayAnswer {
    bool claim() { return !given.exchange(true); }
    std::atomic<bool> given{false};
};

// A thread blocked on a request: released once, by the first outcome.
struct OvRelayWait {
    // Runs record (under the wait's lock) and releases the waiter, unless it
    // was released already; says whether it did.
    template <class F>
    bool finish(F record)
    {
        ACE_Guard<ACE_Thread_Mutex> guard(lock);
        if (done)
            return false;
        record();
        done = true;
        latch.countDown();
        return true;
    }
    bool isDone()
    {
        ACE_Guard<ACE_Thread_Mutex> guard(lock);
        return done;
    }

    ACE_Thread_Mutex lock;
    OvCountdown latch{1};
    bool done = false;
    uint32_t status = 0;
    uint32_t count = OvRemoteQueryResult::kNoCount;
    int64_t chid = 0;
};

// Hands one query result to the caller's query by its kind; record and
// changes pass over.
void ovDeliverRelayResult(OvQuery& query, OvRemoteQueryResult& result);

// The reply to a get, save, remove or counter request: posted to the
// listener (none: dropped). The channel's reset, its close and an error
// reply post status 3, so that a caller waiting on the listener is always
// released.
class OvRecordResponseHdlr : public OvResponseHandlerT<OvVolumeRelayClient, OvDatastoreMsg> {
public:
    enum Op { OP_GET, OP_SAVE, OP_REMOVE, OP_INCR };

    OvRecordResponseHdlr(const wchar_t* type, Op op, OvVolumeRelayClient* channel,
                         OvDatastoreResponseListener* listener, std::shared_ptr<OvRelayAnswer> answer);

    void handle(const OvMessageHeader& header, std::unique_ptr<OvDatastoreMsg> reply,
                OvConnection& connection) override;
    void notifyReset(int reason) override { fail(); }
    void notifyClose() override { fail(); }

    Op getOp() const { return m_op; }
    // The request (and reply) type name of an operation.
    static const wchar_t* typeOf(Op op);
    // Posts a result to the listener as the operation's kind.
    static void post(OvDatastoreResponseListener* listener, Op op, std::unique_ptr<OvRecord> record,
                     uint32_t status);

private:
    void fail();

    Op m_op;
    OvDatastoreResponseListener* m_listener; // not owned
    std::shared_ptr<OvRelayAnswer> m_answer;
};

// The handler of one kind of record request, named by the request's type.
template <OvRecordResponseHdlr::Op OP>
class OvRecordResponseHdlrT : public OvRecordResponseHdlr {
public:
    OvRecordResponseHdlrT(OvVolumeRelayClient* channel, OvDatastoreResponseListener* listener,
                          std::shared_ptr<OvRelayAnswer> answer)
        : OvRecordResponseHdlr(typeOf(OP), OP, channel, listener, std::move(answer))
    {
    }
};

using OvGetObjectResponseHdlr = OvRecordResponseHdlrT<OvRecordResponseHdlr::OP_GET>;
using OvSaveObjectResponseHdlr = OvRecordResponseHdlrT<OvRecordResponseHdlr::OP_SAVE>;
using OvRemoveObjectResponseHdlr = OvRecordResponseHdlrT<OvRecordResponseHdlr::OP_REMOVE>;
using OvIncrCounterResponseHdlr = OvRecordResponseHdlrT<OvRecordResponseHdlr::OP_INCR>;

// The results of one OpenQuery. While a reopened query has not yet delivered
// its new "updates complete", its updates, removals and revocations are held
// back and then replayed in change-id order, so that the listener never sees
// a change before the results it follows.
class OvOpenQueryResponseHdlr : public OvResponseHandlerT<OvVolumeRelayClient, OvRemoteQueryResult> {
public:
    OvOpenQueryResponseHdlr(OvVolumeRelayClient* channel, std::shared_ptr<OvRelayQuery> relayQuery);

    void handle(const OvMessageHeader& header, std::unique_ptr<OvRemoteQueryResult> result,
                OvConnection& connection) override;
    // The query hears an error; it stays open and is reopened when the
    // channel opens again.
    void notifyReset(int reason) override;
    void notifyClose() override {}
    // The server refused the opening: no result will come.
    void handleErrorResponse(const OvMessageHeader& header, OvConnection& connection) override;

private:
    void notifyQueryError();

    std::shared_ptr<OvRelayQuery> m_relayQuery;
    ACE_Thread_Mutex m_heldLock;
    // Guarded by m_heldLock. A multimap: results that share a change id are
    // all kept, in arrival order.
    std::multimap<int64_t, std::unique_ptr<OvRemoteQueryResult>> m_held;
};

// The results of one ExecuteQuery, delivered as they come; "updates
// complete" releases the caller with 0, an error result, the reset or the
// close with 3.
class OvExecQueryResponseHdlr : public OvResponseHandlerT<OvVolumeRelayClient, OvRemoteQueryResult> {
public:
    OvExecQueryResponseHdlr(OvVolumeRelayClient* channel, OvQuery& query, std::shared_ptr<OvRelayWait> wait);

    void handle(const OvMessageHeader& header, std::unique_ptr<OvRemoteQueryResult> result,
                OvConnection& connection) override;
    void notifyReset(int reason) override;
    void notifyClose() override;

private:
    OvQuery& m_query; // the caller's, alive while the caller waits
    std::shared_ptr<OvRelayWait> m_wait;
};

class OvQueryResultCountHdlr : public OvResponseHandlerT<OvVolumeRelayClient, OvRemoteQueryResult> {
public:
    OvQueryResultCountHdlr(OvVolumeRelayClient* channel, std::shared_ptr<OvRelayWait> wait);

    void handle(const OvMessageHeader& header, std::unique_ptr<OvRemoteQueryResult> result,
                OvConnection& connection) override;
    void notifyReset(int reason) override { fail(); }
    void notifyClose() override { fail(); }

private:
    void fail();

    std::shared_ptr<OvRelayWait> m_wait;
};

class OvBucketChidResultHdlr : public OvResponseHandlerT<OvVolumeRelayClient, OvBucketChidMsg> {
public:
    OvBucketChidResultHdlr(OvVolumeRelayClient* channel, std::shared_ptr<OvRelayWait> wait);

    void handle(const OvMessageHeader& header, std::unique_ptr<OvBucketChidMsg> reply,
                OvConnection& connection) override;
    void notifyReset(int reason) override;
    void notifyClose() override;

private:
    std::shared_ptr<OvRelayWait> m_wait;
};

// The server's schema announcement.
class OvDevSchemaRequestHdlr : public OvRequestHandlerT<OvVolumeRelayClient, OvSchemaMsg> {
public:
    explicit OvDevSchemaRequestHdlr(OvVolumeRelayClient* channel);

    void handle(const OvMessageHeader& header, std::unique_ptr<OvSchemaMsg> request,
                OvConnection& connection) override;
};
