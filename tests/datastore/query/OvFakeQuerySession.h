// A session over an in-test record store that serves queries the way a local
// volume does: an initial scan on open (mask 0x01), a windowed scan on
// execute, and change notifications that move the query to notifying and back.
// Stands in for the session and volume, which live in other layers.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OvPath.h"
#include "OvQuery.h"
#include "OvQuerySession.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRecursiveMembershipQueryTester.h"

// Scan results and notifications run on the thread that calls the session; passing them on to a
// listener is left to the query. An opened query stays registered until closeQuery, while an
// executed one is never registered and so gets no change notifications.
class OvFakeQuerySession : public OvQuerySession {
public:
    explicit OvFakeQuerySession(OvTaskManager* manager) : m_manager(manager) {}

    OvTaskManager* getTaskManager() override { return m_manager; }

    // Records are keyed by the path in their "p" field, so storing a second version of a record
    // replaces the first.
    void store(const OvRecord& record)
    {
        OvPath path;
        record.getPathField("p", path);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records[path.getPath()] = record;
    }

    void setTester(OvRecursiveMembershipQueryTester* tester) { m_tester = tester; }

    int32_t openQuery(OvQuery& query) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Registration comes before the scan. A record saved in between is then seen by the
            // scan, by notifyChange, or by both, but is not missed.
            m_open.push_back(&query);
        }
        if (query.getNotifyMask() & OvQuery::NOTIFY_LIVE)
            scan(query);
        // Sent even when the mask asked for no scan, so a listener can wait for this event after
        // any open.
        query.updatesComplete();
        return 0;
    }

    int32_t executeQuery(OvQuery& query) override
    {
        ++m_executions;
        scan(query);
        query.updatesComplete();
        // Runs after the last result was handed to the query but before execute returns, which
        // lets a test act while callbacks are still queued.
        if (m_afterExecute)
            m_afterExecute();
        return 0;
    }

    void closeQuery(OvQuery& query) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = std::find(m_open.begin(), m_open.end(), &query);
        if (it != m_open.end())
            m_open.erase(it);
        ++m_closes;
    }

    int32_t getQueryResultCount(OvQuery& query, int32_t& count) override
    {
        // The count is filled in even when m_countStatus is set to report a failure.
        count = static_cast<int32_t>(matches(query).size());
        return m_countStatus;
    }

    // A saved (or removed, when "d" is set) record reaches every open query
    // whose path covers it. oldRecord is the version before the change.
    void notifyChange(const OvRecord& record, const OvRecord* oldRecord, bool callerFlagged = false)
    {
        // A removed record is stored too, with its "d" field, rather than erased.
        store(record);
        std::vector<OvQuery*> open;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Works on a copy because the calls below may re-enter the session, and m_mutex cannot
            // be locked twice by one thread.
            open = m_open;
        }
        bool deleted = false;
        record.getBoolField("d", deleted);
        int64_t chid = 0;
        record.getInt64Field("ch", chid);
        // With mask 0x80 an update passes (0x80 & 0x81 = 0x80) and a removal is skipped (0x80 &
        // 0x02 = 0); mask 3 lets both through.
        const uint32_t kindBit = deleted ? 0x02 : 0x81;
        for (OvQuery* query : open) {
            // A query still in its initial scan is waited for, since the swap below succeeds from
            // the open state and would otherwise skip it.
            while (query->getState() == OvQuery::STATE_OPENING)
                std::this_thread::yield();
            if (!query->testAndSetState(OvQuery::STATE_NOTIFYING, OvQuery::STATE_OPEN))
                continue;
            const uint32_t mask = query->getNotifyMask();
            const bool skip = !(mask & kindBit) || ((mask & OvQuery::NOTIFY_SUPPRESS_FLAGGED) && callerFlagged);
            if (!skip && chid >= query->getChidMin()) {
                // No counts are passed, so the limits that end a scan play no part here.
                if (OvQuery::testRecord(record, *query, nullptr, true, m_tester)) {
                    if (mask & OvQuery::NOTIFY_FAILS_ONLY) {
                        // Only the records that stop matching.
                    } else if (deleted)
                        query->handleRemove(std::make_unique<OvRecord>(record), false);
                    else
                        query->handleUpdate(std::make_unique<OvRecord>(record), std::make_unique<OvRecordChanges>(),
                                            false);
                } else if ((mask & OvQuery::NOTIFY_FAIL_TEST_SPEC) && oldRecord &&
                           OvQuery::testRecord(*oldRecord, *query, nullptr, true, m_tester)) {
                    query->notifyFailTestSpec(std::make_unique<OvRecord>(record),
                                              std::make_unique<OvRecordChanges>());
                }
            }
            // Swaps back from notifying, so a query that a callback moved to another state is not
            // reopened.
            query->testAndSetState(OvQuery::STATE_OPEN, OvQuery::STATE_NOTIFYING);
        }
    }

    // The records a scan delivers, in key order, as an executor finds them.
    std::vector<OvRecord> matches(OvQuery& query)
    {
        std::map<OvString, OvRecord> records;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            records = m_records;
        }
        std::vector<OvRecord> out;
        std::vector<int32_t> counts;
        query.initCounts(counts);
        for (const auto& entry : records) {
            // Checked before each record, so the scan ends once every spec has its fill.
            if (query.allSpecsFull(counts))
                break;
            // Records outside the path are dropped before testRecord sees the counts, so they use
            // up no spec's limit.
            if (!query.getPath().contains(OvPath(entry.first)))
                continue;
            if (OvQuery::testRecord(entry.second, query, &counts, false, m_tester))
                out.push_back(entry.second);
        }
        return out;
    }

    size_t openCount()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_open.size();
    }

    int m_executions = 0;
    int m_closes = 0;
    int32_t m_countStatus = 0;
    std::function<void()> m_afterExecute;

private:
    void scan(OvQuery& query)
    {
        // Each result is copied because handleUpdate takes ownership of its record.
        for (const OvRecord& r : matches(query))
            query.handleUpdate(std::make_unique<OvRecord>(r), nullptr, false);
    }

    OvTaskManager* m_manager;
    OvRecursiveMembershipQueryTester* m_tester = nullptr;
    // Guards m_records and m_open, and is released before any query or tester is called.
    std::mutex m_mutex;
    std::map<OvString, OvRecord> m_records;
    // Borrowed pointers; closeQuery takes out one entry for the query it is given.
    std::vector<OvQuery*> m_open;
};
