// A client's live copy of the datastore objects its queries deliver: one
// object per path, every change turned into callbacks to its listeners, and,
// for each reference vector its objects belong to, the ordered members.
// Saves and removals made through the set mark the path so that the stale
// echoes of the set's own change are ignored. The handle owns the
// implementation; objects it holds point back to the handle.
//
// Any thread may call it; one re-entrant lock guards the state and is held
// while listeners are called. Asynchronous saves run on the set's own
// one-thread "OvResultSet" task manager.
#pragma once

#include <cstdint>
#include <memory>

#include "OvPath.h"

class OvDatastoreObject;
class OvDatastoreResponseListener;
class OvDatastoreSession;
class OvLogger;
class OvRecord;
class OvResultSetListener;
class OvRsImpl;
class OvRsQueryListener;

class OvResultSet {
public:
    // session: not owned, outlives the set.
    explicit OvResultSet(OvDatastoreSession* session);
    // Wakes callers waiting in waitForObject (they get null), waits for the
    // queued asynchronous saves, closes the own query listener's query, then
    // frees the objects.
    ~OvResultSet();
    OvResultSet(const OvResultSet&) = delete;
    OvResultSet& operator=(const OvResultSet&) = delete;

    // Listeners are not owned; one added twice is called twice.
    void addListener(OvResultSetListener* listener);
    // Removes every occurrence.
    void removeListener(OvResultSetListener* listener);

    // The held object (owned by the set), or null.
    OvDatastoreObject* getObject(const OvPath& path);
    // A clone of the held object, pointing back to this set; null when none.
    std::unique_ptr<OvDatastoreObject> copyObject(const OvPath& path);
    // A copy of the held object's record (serialised first); null when none.
    std::unique_ptr<OvRecord> getRecordCopy(const OvPath& path);

    // Saves the object's record; on success the object takes the stamped
    // record (its new change ids). Returns the session's status.
    int32_t saveObject(OvDatastoreObject& object);
    // Saves through the session; on success updates older than the stamped
    // record are ignored. listener (may be null) gets the save response.
    int32_t saveRecord(OvRecord& record, OvDatastoreResponseListener* listener, uint32_t flags);
    // Saves a copy on the set's own task manager; the outcome is not reported.
    void saveRecordAsync(const OvRecord& record);
    // Removes through the session; on success the path's updates are held
    // back until the removal notification arrives.
    int32_t removeObject(const OvPath& path);
    // Puts a saved object's state into the set at once (unless the set holds
    // a newer one) and returns the set's object for the path. Null when the
    // set is destroyed meanwhile.
    OvDatastoreObject* waitForObject(std::unique_ptr<OvDatastoreObject> object);

    // The query listener that feeds this set: open queries with it.
    OvRsQueryListener* getQueryListener();
    OvDatastoreSession* getSession();
    OvRsImpl* getImpl() { return m_impl.get(); }

    static OvLogger* s_plog;

private:
    std::unique_ptr<OvRsImpl> m_impl;
};

// Walks the set's objects in path order. It remembers the last path it
// returned, so objects added or removed meanwhile do not break it.
class OvRsIterator {
public:
    explicit OvRsIterator(OvResultSet& set) : m_set(&set) {}
    // The next held object; false at the end.
    bool next(OvDatastoreObject*& out);

private:
    OvResultSet* m_set;
    OvPath m_last;
    bool m_started = false;
};
