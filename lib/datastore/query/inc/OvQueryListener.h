// The receiver of a query's results and changes. Every notification reaches
// it as a task on its own serial task group on the session's task manager: one
// callback at a time, in the order the query was notified, on a worker thread,
// never under the query's lock. Constructed by its owner, bound by the query's
// open or execute, unbound by close, by the end of execute, or by its own
// cancel or destruction.
//
// Subclasses override the object forms and the event callbacks. A subclass
// calls cancel() in its own destructor, so that no callback runs on a
// half-destroyed listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "OvResponseListener.h"
#include "OvString.h"

class OvDatastoreObject;
class OvPath;
class OvQuery;
class OvRecord;
class OvRecordChanges;
class OvTaskManagerProvider;

class OvQueryListener : public OvResponseListener {
public:
    // On the session's task manager; dispatch starts when bound.
    explicit OvQueryListener(OvTaskManagerProvider* session);
    // Closes the bound query, if any, then waits for the queued callbacks and
    // stops the group. Not from one of the listener's own callbacks.
    void cancel() override;
    ~OvQueryListener() override;

    virtual void startDispatch();

    // Owned arguments pass to the callee. The record forms turn the record
    // into an object of its type and call the object forms; a record that
    // does not load as an object is logged with its path and skipped. The
    // object forms free what they are given.
    virtual void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges> changes,
                              bool moreComing);
    virtual void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes,
                              bool moreComing);
    virtual void handleRemove(std::unique_ptr<OvDatastoreObject> object, bool moreComing);
    virtual void handleRemove(std::unique_ptr<OvRecord> record, bool moreComing);
    virtual void handleAccessRevoked(const OvPath& path, int64_t chid, bool moreComing);
    virtual void handleFailTestSpec(std::unique_ptr<OvDatastoreObject> object,
                                    std::unique_ptr<OvRecordChanges> changes);
    virtual void handleFailTestSpec(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes);
    virtual void handleAclUpdate() {}
    virtual void updatesComplete() {}
    virtual void handleReopening() {}
    virtual void handleError() {}

    OvQuery* getQuery() const { return m_query.load(); }
    int32_t getPriority() const { return m_priority; }
    void setPriority(int32_t priority) { m_priority = priority; }

private:
    friend class OvQuery;

    // The object of a delivered record, or null (logged with the record's
    // path) when the record does not load as one.
    static std::unique_ptr<OvDatastoreObject> loadObject(std::unique_ptr<OvRecord> record, const wchar_t* callback);
    // Called by the query under its lock.
    void setQuery(OvQuery* query) { m_query.store(query); }
    void postUpdate(const OvString& queryName, std::unique_ptr<OvRecord> record,
                    std::unique_ptr<OvRecordChanges> changes, bool moreComing);
    void postFailTestSpec(const OvString& queryName, std::unique_ptr<OvRecord> record,
                          std::unique_ptr<OvRecordChanges> changes);
    void postRemove(const OvString& queryName, std::unique_ptr<OvRecord> record, bool moreComing);
    void postAccessRevoked(const OvString& queryName, const OvPath& path, int64_t chid, bool moreComing);
    void postAclUpdate(const OvString& queryName);
    void postReopening(const OvString& queryName);
    void postError(const OvString& queryName);
    void postUpdatesComplete(const OvString& queryName);

    std::atomic<OvQuery*> m_query{nullptr};
    int32_t m_priority = 0;
};
