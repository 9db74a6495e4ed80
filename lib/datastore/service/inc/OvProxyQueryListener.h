// The listener of a query that a relay peer runs here: forwards every
// callback the datastore makes to it as one "QueryResult" message under the
// query's id, so that the peer's own query hears the same sequence. Its
// callbacks run on the session's task manager in the listener's own group.
#pragma once

#include <cstdint>
#include <memory>

#include "OvQueryListener.h"

class OvDatastoreSession;
class OvLogger;
class OvRemoteQueryResult;
class OvVolumeRelayServer;

class OvProxyQueryListener : public OvQueryListener {
public:
    OvProxyQueryListener(uint32_t queryId, OvDatastoreSession* session, OvVolumeRelayServer* channel);
    ~OvProxyQueryListener() override;

    void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes,
                      bool moreComing) override;
    void handleRemove(std::unique_ptr<OvRecord> record, bool moreComing) override;
    void handleAccessRevoked(const OvPath& path, int64_t chid, bool moreComing) override;
    void handleFailTestSpec(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes) override;
    void handleAclUpdate() override;
    void updatesComplete() override;
    void handleReopening() override;
    void handleError() override;

    // Sends one result under the query id.
    void relay(const OvRemoteQueryResult& result);

    static OvLogger* s_plog;

private:
    // A result of a record: a record that cannot give its change id is
    // reported as a query error instead of ending the stream silently.
    void relayRecord(int32_t kind, std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes,
                     bool moreComing);

    // Results sent without flush since the last flush, at most kMaxHeld - 1,
    // and whether the initial results are all sent (only those are held).
    // Only the listener's callbacks touch them, one at a time (a serial group).
    static constexpr uint32_t kMaxHeld = 64;
    uint32_t m_held = 0;
    bool m_complete = false;
    uint32_t m_queryId;
    OvVolumeRelayServer* m_channel; // not owned
};
