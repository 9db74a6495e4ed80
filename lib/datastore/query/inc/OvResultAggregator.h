// A query listener that collects the delivered objects of one class T, so a
// caller can take a query's result as a list: construct it on the session,
// execute the query with it, then getResults. The callbacks run on the
// listener's own group; getResults runs on the caller's thread and meets them
// only through the completion latch, which wakes one waiter: one thread at a
// time may wait in getResults.
//
// Serves one execution: after the first end of results (or error) every later
// getResults returns at once. The collected objects stay the aggregator's; a
// caller that keeps one longer moves it out of the vector first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecordChanges.h"

template <class T>
class OvResultAggregator : public OvQueryListener {
public:
    explicit OvResultAggregator(OvTaskManagerProvider* session) : OvQueryListener(session), m_done(1) {}

    ~OvResultAggregator() override
    {
        // No callback may run on the members below once they go.
        try {
            cancel();
        } catch (...) {
        }
    }

    // Objects that are a T (or derive from it) are kept; others are logged
    // and dropped.
    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        keep(std::move(object), m_results);
    }

    void handleRemove(std::unique_ptr<OvDatastoreObject> object, bool) override { keep(std::move(object), m_removed); }

    void handleAccessRevoked(const OvPath& path, int64_t, bool) override { m_revoked.push_back(path); }

    void updatesComplete() override { m_done.countDown(); }

    void handleError() override
    {
        m_failed = true;
        if (m_done.getCount() > 0)
            m_done.countDown();
    }

    // Waits for the end of the results; throws OvQueryException "A query
    // error occurred." when the query reported an error.
    std::vector<std::unique_ptr<T>>& getResults()
    {
        if (m_done.getCount() > 0)
            m_done.wait();
        if (m_failed)
            OV_THROW_L(OvQuery::s_plog, OvQueryException(L"A query error occurred."));
        return m_results;
    }

    const std::vector<std::unique_ptr<T>>& getRemoved() const { return m_removed; }
    const std::vector<OvPath>& getRevoked() const { return m_revoked; }

private:
    void keep(std::unique_ptr<OvDatastoreObject> object, std::vector<std::unique_ptr<T>>& into)
    {
        if (!object)
            return;
        if (T* typed = dynamic_cast<T*>(object.get())) {
            object.release();
            into.emplace_back(typed);
            return;
        }
        OV_LOG(OvQuery::s_plog, 5, L"invalid object at " << object->getPath());
    }

    OvCountdown m_done;
    std::vector<std::unique_ptr<T>> m_results;
    std::vector<std::unique_ptr<T>> m_removed;
    std::vector<OvPath> m_revoked;
    // An error may still arrive after the end of results.
    std::atomic<bool> m_failed{false};
};
