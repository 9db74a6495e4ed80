// Feeds a result set from a query: updates, removals, objects that stop
// passing the query's tests, and the end of the initial results. Runs on its
// own serial group on the set's session's task manager. A set owns one; a
// client may make more on the same set, one per further query, owns those
// and destroys them before the set.
#pragma once

#include <memory>

#include "OvQueryListener.h"

class OvDatastoreSession;
class OvRecord;
class OvRecordChanges;
class OvResultSet;
class OvRsImpl;

class OvRsQueryListener : public OvQueryListener {
public:
    explicit OvRsQueryListener(OvResultSet& set);
    OvRsQueryListener(OvRsImpl* impl, OvDatastoreSession* session);
    ~OvRsQueryListener() override;

    using OvQueryListener::handleFailTestSpec;
    using OvQueryListener::handleRemove;
    using OvQueryListener::handleUpdate;

    // The changes are freed unread.
    void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes,
                      bool moreComing) override;
    void handleRemove(std::unique_ptr<OvRecord> record, bool moreComing) override;
    // An object that stops passing the tests leaves the set as if removed.
    void handleFailTestSpec(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes) override;
    void updatesComplete() override;
    void handleError() override;

private:
    OvRsImpl* m_impl;
};
