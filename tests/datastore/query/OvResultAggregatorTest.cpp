/*
 * Tests OvResultAggregator, a listener that gathers the objects of one class from a query's
 * callbacks. The tests call those callbacks themselves on the test thread, with no query running,
 * and then read the lists. getResults waits for the end of the run, so updatesComplete or
 * handleError has to come before it.
 */
#include "OvResultAggregator.h"

#include <memory>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvSessionTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"

namespace {

// The callbacks are driven directly, as the listener's tasks would call them.
class OvResultAggregatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = std::make_unique<OvThreadTaskManager>(L"aggregator_test", nullptr);
        m_manager->setNumThreads(1);
        m_manager->start();
        m_session = std::make_unique<OvDatastoreSession>(m_manager.get());
    }
    // The session was given a raw pointer to the manager, so it has to go first.
    void TearDown() override
    {
        m_session.reset();
        m_manager.reset();
    }

    template <class T>
    static std::unique_ptr<OvDatastoreObject> object(const wchar_t* path)
    {
        auto o = std::make_unique<T>();
        o->setPath(OvPath(path));
        return o;
    }

    std::unique_ptr<OvThreadTaskManager> m_manager;
    std::unique_ptr<OvDatastoreSession> m_session;
};

TEST_F(OvResultAggregatorTest, KeepsObjectsOfItsClassAndLogsTheOthers)
{
    OvResultAggregator<OvTestNote> aggregator(m_session.get());
    OvTestLogCapture log(OvQuery::s_plog, 9);
    aggregator.handleUpdate(object<OvTestNote>(L"/ov/7/a"), nullptr, true);
    // Not an OvTestNote, so it is logged with its path and left out of the results, and the run
    // carries on.
    aggregator.handleUpdate(object<OvDatastoreObject>(L"/ov/7/plain"), nullptr, true);
    aggregator.handleUpdate(object<OvTestNote>(L"/ov/7/b"), nullptr, false);
    aggregator.handleRemove(object<OvTestNote>(L"/ov/7/removed"), false);
    aggregator.handleAccessRevoked(OvPath(L"/ov/7/revoked"), 5, false);
    // Needed before getResults, which would otherwise wait for an end that never comes.
    aggregator.updatesComplete();

    auto& results = aggregator.getResults();
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(OvString(L"/ov/7/a"), results[0]->getPath().getPath());
    EXPECT_EQ(OvString(L"/ov/7/b"), results[1]->getPath().getPath());
    EXPECT_EQ(1u, aggregator.getRemoved().size());
    EXPECT_EQ(1u, aggregator.getRevoked().size());
    EXPECT_TRUE(log.contains(L"invalid object at /ov/7/plain"));
}

TEST_F(OvResultAggregatorTest, AnErrorMakesGetResultsThrowWithoutBlocking)
{
    // The rows put the error before completion, after it, and with no completion at all. In the
    // last, the error alone has to release getResults.
    struct Case {
        bool errorFirst;
        bool complete;
    };
    for (const Case& c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
        OvResultAggregator<OvDatastoreObject> aggregator(m_session.get());
        if (c.errorFirst)
            aggregator.handleError();
        if (c.complete)
            aggregator.updatesComplete();
        if (!c.errorFirst)
            aggregator.handleError(); // an error after the end still counts
        try {
            // Must throw even where objects or completion arrived, so a caller cannot take a
            // partial list for the full answer.
            aggregator.getResults();
            FAIL() << "no exception";
        } catch (const OvQueryException& e) {
            EXPECT_EQ(OvString(L"A query error occurred."), e.getMessage());
        }
    }
}

TEST_F(OvResultAggregatorTest, CompletedRunWithoutResultsGivesAnEmptyList)
{
    OvResultAggregator<OvDatastoreObject> aggregator(m_session.get());
    aggregator.updatesComplete();
    EXPECT_TRUE(aggregator.getResults().empty());
    EXPECT_TRUE(aggregator.getResults().empty()); // later calls return at once
}

} // namespace
