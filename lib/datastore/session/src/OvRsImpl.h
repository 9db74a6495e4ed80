// The state behind an OvResultSet handle, shared with the reference vectors
// (OvRefVector) that read and change the members kept here. Everything is
// guarded by one re-entrant lock; listener callbacks run under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvPath.h"
#include "OvRefVectorMembership.h"
#include "OvResultSetListener.h"
#include "OvString.h"

class OvCountdown;
class OvDatastoreObject;
class OvDatastoreResponseListener;
class OvDatastoreSession;
class OvLogger;
class OvRecord;
class OvResultSet;
class OvRsQueryListener;
class OvTaskGroup;
class OvThreadTaskManager;

struct OvRsObject;

// The members of one reference vector of the collection at an entry's path.
struct OvRsRefVector {
    OvRsObject* owner = nullptr; // the entry of the owning collection
    OvString name;
    // Set once, when a client starts using the vector; only then are its
    // changes reported to listeners.
    bool loaded = false;
    // Not owned: each points to the object held by the member's entry.
    std::map<OvRsMemberKey, OvDatastoreObject*> members;
};

// Everything the set knows of one path. Entries live as long as the set.
struct OvRsObject {
    OvPath path;
    std::shared_ptr<OvDatastoreObject> object;
    // Updates whose "rsch" is below this are stale echoes of the set's own
    // change; 0 when nothing is awaited.
    int64_t awaitedRsch = 0;
    // Counts removal notifications, so that a removal learns whether its
    // notification overtook its own return.
    uint64_t removalsSeen = 0;
    // The object's memberships as last reported.
    OvMembershipMap memberships;
    std::map<OvString, std::shared_ptr<OvRsRefVector>> refVectors;
};

// What a dispatch delivers; kinds as the listener's slots.
struct OvRsCallbackArgs {
    enum Kind {
        OBJECT_ADDED = 1,
        OBJECT_UPDATED = 2,
        OBJECT_REMOVED = 3,
        UPDATES_COMPLETE = 4,
        PRE_REF_VECTOR_CHANGE = 5,
        REF_VECTOR_CHANGE = 6,
        POST_REF_VECTOR_CHANGE = 7,
        QUERY_ERROR = 8
    };
    explicit OvRsCallbackArgs(int k) : kind(k) {}
    virtual ~OvRsCallbackArgs() = default;
    int kind;
};

struct OvRsObjectCallbackArgs : OvRsCallbackArgs {
    OvRsObjectCallbackArgs(int k, OvDatastoreObject* o, bool more) : OvRsCallbackArgs(k), object(o), moreComing(more)
    {
    }
    OvDatastoreObject* object;
    bool moreComing;
};

struct OvRsRefVectorCallbackArgs : OvRsCallbackArgs {
    OvRsRefVectorCallbackArgs(int k) : OvRsCallbackArgs(k) {}
    OvDatastoreObject* owner = nullptr;
    OvString vectorName;
    OvDatastoreObject* member = nullptr;
    int change = 0;
    OvRsMemberKey newEntry;
    OvRsMemberKey oldEntry;
    bool more = false;
};

class OvRsImpl {
public:
    OvRsImpl(OvResultSet* owner, OvDatastoreSession* session);
    ~OvRsImpl();
    OvRsImpl(const OvRsImpl&) = delete;
    OvRsImpl& operator=(const OvRsImpl&) = delete;

    ACE_Recursive_Thread_Mutex& lock() { return m_lock; }
    OvResultSet* getOwner() const { return m_owner; }
    OvDatastoreSession* getSession() const { return m_session; }
    OvRsQueryListener* getQueryListener() const { return m_queryListener.get(); }

    void addListener(OvResultSetListener* listener);
    void removeListener(OvResultSetListener* listener);
    OvDatastoreObject* getObject(const OvPath& path);
    std::unique_ptr<OvDatastoreObject> copyObject(const OvPath& path);
    std::unique_ptr<OvRecord> getRecordCopy(const OvPath& path);
    // The held object after last (or the first one when not started).
    bool nextObject(OvPath& last, bool& started, OvDatastoreObject*& out);

    // Entries and vectors; callers hold the lock. created (may be null) tells
    // whether the call made a new one.
    std::shared_ptr<OvRsObject> findEntry(const OvPath& path, bool create, bool* created = nullptr);
    std::shared_ptr<OvRsRefVector> findRefVector(OvRsObject& entry, const OvString& name, bool create);
    // Reports every member of a loaded vector with the change, as kind.
    void replayRefVector(OvRsRefVector& vector, int change, int kind);

    // Query feed.
    void handleUpdate(std::unique_ptr<OvRecord> record, bool moreComing);
    void updateStateForRemovedObj(const OvPath& path, bool moreComing);
    void updatesComplete();
    // A query feeding the set failed.
    void queryError();

    int32_t saveObject(OvDatastoreObject& object);
    int32_t saveRecord(OvRecord& record, OvDatastoreResponseListener* listener, uint32_t flags);
    void saveRecordAsync(const OvRecord& record);
    int32_t removeObject(const OvPath& path);
    OvDatastoreObject* waitForObject(std::unique_ptr<OvDatastoreObject> object);

    static OvLogger* s_plog;

private:
    using DestroyedFlag = std::shared_ptr<std::atomic<bool>>;

    void dispatch(const OvRsCallbackArgs& args);
    void insertObject(OvRsObject& entry, std::shared_ptr<OvDatastoreObject> object, bool moreComing);
    void updateObject(OvRsObject& entry, std::unique_ptr<OvRecord> record, bool moreComing);
    void replayAll(OvRsObject& entry, int change);
    void updateMemberships(OvRsObject& entry, const OvMembershipMap& memberships);
    void notifyMembershipChanges(OvRsObject& entry, const std::vector<const OvRefVectorMembership*>& olds,
                                 const std::vector<const OvRefVectorMembership*>& news, int change);
    void shutdownTaskManager();
    void wakeWaiters();

    static void runAsyncSave(OvRsImpl* impl, std::shared_ptr<OvRecord> record);
    static void mergeObject(OvRsImpl* impl, std::shared_ptr<OvDatastoreObject> object, DestroyedFlag destroyed,
                            std::shared_ptr<OvCountdown> latch);

    OvResultSet* m_owner;
    ACE_Recursive_Thread_Mutex m_lock;
    std::map<OvPath, std::shared_ptr<OvRsObject>> m_objects;
    std::vector<OvResultSetListener*> m_listeners;
    OvDatastoreSession* m_session;
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    std::unique_ptr<OvRsQueryListener> m_queryListener;
    OvPath m_currentPath;
    DestroyedFlag m_destroyed;

    // Callers inside waitForObject, and their latches, so destruction can
    // wake them and wait until they have left. Guarded by m_waitLock, which
    // is never held while taking m_lock.
    ACE_Thread_Mutex m_waitLock;
    ACE_Condition_Thread_Mutex m_waitersGone;
    int m_waiters = 0;
    std::set<OvCountdown*> m_waitLatches;
};
