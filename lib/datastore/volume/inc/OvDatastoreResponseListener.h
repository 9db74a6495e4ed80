// Receives the results of a volume's asynchronous get, save, remove and
// counter requests. A volume never calls it directly: it posts each result as
// a task on the listener's own serial task group, so results arrive one at a
// time, in posting order, on a worker of the listener's task manager. Every
// result task first waits on the request latch, which the issuing code (a
// datastore session, a blocking wrapper) counts down once it has finished
// issuing the request, so no result overtakes the request's bookkeeping.
//
// Subclasses override the handlers they need and call cancel() in their own
// destructor, so that no result reaches a half-destroyed listener.
//
// A volume that answers after the call that issued the request has returned
// (a server volume's group commit) keeps a Handle, never the listener's
// address: the listener's owner may delete it at any time (a relay channel
// whose peer has gone deletes its waiting listeners), and a result posted
// through the handle of a deleted listener is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <ace/Thread_Mutex.h>

#include "OvCountdown.h"
#include "OvResponseListener.h"
#include "OvVolume.h"

class OvDatastoreObject;
class OvLogger;
class OvRecord;
class OvTaskGroup;
class OvTaskManager;
class OvTaskManagerProvider;

class OvDatastoreResponseListener : public OvResponseListener {
public:
    // The listener's address while it lives, under a lock of its own.
    struct Link;

    // A weak reference for posting results: it outlives the listener, and
    // posting through it either queues the result while the listener still
    // lives (its destructor waits for a post under way) or drops it, logged
    // at debug level, once the listener has gone. Copyable; any thread.
    class Handle {
    public:
        Handle() = default;
        void postGetResponse(std::unique_ptr<OvRecord> record, uint32_t status);
        void postSaveResponse(std::unique_ptr<OvRecord> record, uint32_t status);
        void postRemoveResponse(std::unique_ptr<OvRecord> record, uint32_t status);
        void postIncrResponse(std::unique_ptr<OvRecord> counter, uint32_t status);

    private:
        friend class OvDatastoreResponseListener;
        using Post = void (OvDatastoreResponseListener::*)(std::unique_ptr<OvRecord>, uint32_t);
        explicit Handle(std::shared_ptr<Link> link) : m_link(std::move(link)) {}
        void post(Post post, const wchar_t* what, std::unique_ptr<OvRecord> result, uint32_t status);

        std::shared_ptr<Link> m_link;
    };

    // An owned serial group on manager (null: the shared thread task
    // manager), started.
    explicit OvDatastoreResponseListener(OvTaskManager* manager);
    // An owned serial group on the owner's (a session's) task manager, started.
    explicit OvDatastoreResponseListener(OvTaskManagerProvider* owner);
    // Delivers into a group someone else owns.
    explicit OvDatastoreResponseListener(OvTaskGroup* sharedGroup);
    // With an owned group: waits until every result queued so far has been
    // delivered (the request latch is opened for them), then stops delivery.
    // Not from one of the listener's own handlers.
    void cancel() override;
    // Unlinks (nothing posted through a handle reaches it any more),
    // withdraws the outstanding request from its volume, then cancels.
    ~OvDatastoreResponseListener() override;

    // What a volume keeps to answer once the issuing call has returned.
    Handle handle() const { return Handle(m_link); }
    // From here on nothing posted through a handle, nor queued before and
    // not yet run, reaches this listener. The destructor calls it; a subclass
    // whose handlers must not run while it is destroyed calls it first in its
    // own destructor.
    void unlink();
    // The link a queued result checks before it is delivered.
    const std::shared_ptr<Link>& getLink() const { return m_link; }

    // Called by volumes on any thread with an owned result (may be null),
    // while the listener is known to live (inside the issuing call, or
    // through a Handle).
    void postGetResponse(std::unique_ptr<OvRecord> record, uint32_t status);
    void postSaveResponse(std::unique_ptr<OvRecord> record, uint32_t status);
    void postRemoveResponse(std::unique_ptr<OvRecord> record, uint32_t status);
    // counter: the counter record after the increment, or null.
    void postIncrResponse(std::unique_ptr<OvRecord> counter, uint32_t status);

    // Record forms: with status 0 and a record, an object of the record's type
    // is built and handed to the object form; otherwise the object form gets
    // null and the status unchanged. A record that cannot be built into an
    // object reaches the object form as null with VOL_STATUS_SYSTEM_ERROR.
    virtual void handleGetResponse(std::unique_ptr<OvRecord> record, uint32_t status);
    virtual void handleGetObject(std::unique_ptr<OvDatastoreObject> object, uint32_t status);
    virtual void handleSaveResponse(std::unique_ptr<OvRecord> record, uint32_t status);
    virtual void handleSaveObject(std::unique_ptr<OvDatastoreObject> object, uint32_t status);
    virtual void handleRemoveResponse(std::unique_ptr<OvRecord> record, uint32_t status);
    virtual void handleRemoveObject(std::unique_ptr<OvDatastoreObject> object, uint32_t status);
    virtual void handleIncrResponse(std::unique_ptr<OvRecord> counter, uint32_t status);
    virtual void handleIncrObject(std::unique_ptr<OvDatastoreObject> counter, uint32_t status);

    // The latch results wait on; it starts at 1 and the issuing code counts it
    // down once per request.
    OvCountdown& getRequestLatch() { return m_requestLatch; }
    // Called by the issuing code as a request starts: holds the results back
    // until the returned guard is released (or destroyed) once the request is
    // issued. The first request uses the latch's initial count; each later one
    // raises it, so a listener used for several requests never receives a
    // result while one of them is still being issued, and the issuer's last
    // touch of the listener comes before the result it waits for.
    std::unique_ptr<OvCountdownGuard> beginRequest();
    // The volume the last request went to (may be null when it failed before
    // reaching one); cancelled on destruction if it still lives then. Only
    // its presence is kept: a listener may outlive the volume (the volumes
    // are dropped at stop while answers are still on their way), and a
    // volume that has gone is neither asked nor reported here (null).
    OvVolume* getRequestSource() const;
    void setRequestSource(OvVolume* volume);
    // While it lives, a result posted on the constructing thread (a volume
    // that answers at once, inside the call that issues the request) is held
    // instead of queued on the group; deliverHeldResult then hands it to its
    // handler on that thread, once the request is issued. A result that
    // arrives later, or on another thread, is queued as usual. For owners
    // whose handlers may run on the issuing thread.
    class HoldResultsOnThisThread {
    public:
        explicit HoldResultsOnThisThread(OvDatastoreResponseListener& listener);
        ~HoldResultsOnThisThread();
        HoldResultsOnThisThread(const HoldResultsOnThisThread&) = delete;
        HoldResultsOnThisThread& operator=(const HoldResultsOnThisThread&) = delete;

    private:
        OvDatastoreResponseListener& m_listener;
    };
    // Whether a result is held (asked by the holding thread).
    bool hasHeldResult() const { return m_heldHandler != nullptr; }
    // Hands the held result to its handler on the calling thread; false when
    // none is held. The handler may delete the listener.
    bool deliverHeldResult();

    // Relay bookkeeping of the last request: its message id (0 none) and the
    // channel key (the caller's session number).
    uint32_t getRequestMessageId() const { return m_requestMessageId.load(); }
    uint32_t getRequestChannelKey() const { return m_requestChannelKey.load(); }
    void setRequestMessage(uint32_t messageId, uint32_t channelKey);

    static OvLogger* s_plog;

private:
    using RecordHandler = void (OvDatastoreResponseListener::*)(std::unique_ptr<OvRecord>, uint32_t);
    // Keeps the result for deliverHeldResult when it is posted on the holding
    // thread and nothing is held yet; false when it must be queued.
    bool holdResult(RecordHandler handler, std::unique_ptr<OvRecord>& result, uint32_t status);

    // Shared with every handle and queued result; cleared by unlink.
    std::shared_ptr<Link> m_link;
    OvCountdown m_requestLatch{1};
    // The thread whose results are held (none: no thread); the held result
    // is touched only by that thread.
    std::atomic<std::thread::id> m_holdingThread{};
    RecordHandler m_heldHandler = nullptr;
    std::unique_ptr<OvRecord> m_heldResult;
    uint32_t m_heldStatus = 0;
    std::atomic<bool> m_requestBegun{false};
    mutable ACE_Thread_Mutex m_sourceLock; // a leaf: guards the pointer only
    std::shared_ptr<OvVolume::Presence> m_requestSource;
    std::atomic<uint32_t> m_requestMessageId{0};
    std::atomic<uint32_t> m_requestChannelKey{0};
};
