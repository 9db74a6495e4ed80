/*
 * Checks how platform events become counter and gauge paths. Each test feeds events straight to
 * handleEvent() and then compares the aggregator's metrics, usually as one map from path to value,
 * so that an unexpected metric fails as surely as a missing one. Volume events are split by
 * operation, duration and agent, file events by stage, and logins by result and peer. The last
 * tests limit what names supplied by a peer can add to the tree.
 */
#include "OvMetricEventAggregator.h"

#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvCounterMetric.h"
#include "OvGaugeMetric.h"
#include "OvMetric.h"
#include "OvPlatformEventTypes.h"

namespace {

OvAuthToken agent(const wchar_t* name, const wchar_t* hostInfo = L"H")
{
    OvAuthToken token;
    token.setAgentName(name);
    token.setAgentHostInfo(hostInfo);
    return token;
}

// Every counter and gauge value by its own path ("gauge:" paths for gauges).
std::map<OvString, uint64_t> values(OvMetricEventAggregator& aggregator)
{
    // The "gauge:" prefix keeps a gauge and a counter of the same path apart, so neither
    // overwrites the other in the map.
    std::map<OvString, uint64_t> out;
    for (OvMetric* metric : aggregator.getMetrics())
        out[metric->getPath().getPath()] = metric->getValue();
    return out;
}

TEST(OvMetricEventAggregatorTest, VolumeOperationsCountByOperationDurationAndAgent)
{
    OvMetricEventAggregator aggregator;
    // Operation 3 is save_object, and 250 milliseconds fall into bucket 2, from 100 to 999. One
    // event raises the agent's counter and the levels above it, ending at /volume/7; /volume
    // itself is not counted.
    OvVolumeEvent save(agent(L"A"), 7, 3, 250);
    aggregator.handleEvent(&save);
    EXPECT_EQ((std::map<OvString, uint64_t>{{L"/volume/7", 1},
                                            {L"/volume/7/save_object", 1},
                                            {L"/volume/7/save_object/ms_log10", 1},
                                            {L"/volume/7/save_object/ms_log10/2", 1},
                                            {L"/volume/7/save_object/ms_log10/2/A", 1}}),
              values(aggregator));

    OvMetricEventAggregator other;
    // A duration of 0 has no logarithm, so the ms_log10 levels are left out and the agent comes
    // directly below the operation.
    OvVolumeEvent instant(agent(L"A"), 7, 3, 0);
    // Operation 9 has no name here, so that level is dropped and the agent comes directly below
    // the volume.
    OvVolumeEvent unknownOp(agent(L"B"), 8, 9, 0);
    other.handleEvent(&instant);
    other.handleEvent(&unknownOp);
    EXPECT_EQ((std::map<OvString, uint64_t>{{L"/volume/7", 1},
                                            {L"/volume/7/save_object", 1},
                                            {L"/volume/7/save_object/A", 1},
                                            {L"/volume/8", 1},
                                            {L"/volume/8/B", 1}}),
              values(other));
}

TEST(OvMetricEventAggregatorTest, FileTransfersKeepGaugesOfThoseInProgress)
{
    OvMetricEventAggregator aggregator;
    // State 0 raises the incoming gauge, 1 lowers it again and 2 raises the outgoing one. The
    // counters only grow: the received file still counts 1 under receive_started after its gauge
    // is back at 0.
    OvFileEvent started(agent(L"A"), 0);
    OvFileEvent received(agent(L"A"), 1);
    OvFileEvent sending(agent(L"A"), 2);
    aggregator.handleEvent(&started);
    aggregator.handleEvent(&received);
    aggregator.handleEvent(&sending);
    const auto v = values(aggregator);
    EXPECT_EQ(0u, aggregator.findGauge(OvPath(L"/network/files/incoming/A"))->getValue());
    EXPECT_EQ(0u, aggregator.findGauge(OvPath(L"/network/files/incoming"))->getValue());
    EXPECT_EQ(1u, aggregator.findGauge(OvPath(L"/network/files/outgoing/A"))->getValue());
    // at() throws when a path is missing, so a counter that was never made fails the test instead
    // of reading as 0.
    EXPECT_EQ(1u, v.at(L"/network/files/receive_started/A"));
    EXPECT_EQ(1u, v.at(L"/network/files/received/A"));
    EXPECT_EQ(1u, v.at(L"/network/files/received"));
    EXPECT_EQ(1u, v.at(L"/network/files/send_started/A"));
}

// A successful login counts under the agent and host its peer named; a
// failed one comes from a peer nobody identified and counts under one fixed
// name, whatever it called itself.
TEST(OvMetricEventAggregatorTest, LoginsCountByResultAgentAndHostAndOnlyUserEventsAreTaken)
{
    OvMetricEventAggregator aggregator;
    OvLoginEvent success(agent(L"A", L"H"), L"u@example.org", 0);
    OvLoginEvent wrong(agent(L"A", L"H"), L"u@example.org", 2);
    // Result 40 has no name and appears as its number, while 2 becomes failed_password. Neither
    // failure gets a host level.
    OvLoginEvent unnamed(agent(L"A", L"H"), L"u@example.org", 40);
    // A network event is a user event and is accepted, yet it adds no entry to the map below.
    OvNetworkEvent network(agent(L"A"), 100, true);
    for (OvPlatformEvent* event : std::vector<OvPlatformEvent*>{&success, &wrong, &unnamed, &network})
        aggregator.handleEvent(event);
    EXPECT_EQ((std::map<OvString, uint64_t>{{L"/auth/success", 1},
                                            {L"/auth/success/A", 1},
                                            {L"/auth/success/A/H", 1},
                                            {L"/auth/failed_password", 1},
                                            {L"/auth/failed_password/unauthenticated", 1},
                                            {L"/auth/40", 1},
                                            {L"/auth/40/unauthenticated", 1}}),
              values(aggregator));

    OvSyncEvent notAUserEvent;
    EXPECT_TRUE(aggregator.acceptsEvent(&network));
    EXPECT_FALSE(aggregator.acceptsEvent(&notAUserEvent));
}

// What a peer calls itself becomes one bounded name component: failures of
// many differently named peers make no new counters, and a long name or one
// with separators makes one counter of bounded length, not a deep tree.
TEST(OvMetricEventAggregatorTest, PeerNamesMakeOneBoundedComponentAndFailuresShareOneName)
{
    OvMetricEventAggregator aggregator;
    for (int i = 0; i < 50; ++i) {
        const OvString name = L"guesser" + std::to_wstring(i);
        const OvString host = L"host" + std::to_wstring(i);
        OvLoginEvent failed(agent(name.c_str(), host.c_str()), L"u", 2);
        aggregator.handleEvent(&failed);
    }
    // The name alone is longer than the 300 characters allowed for a whole path below, so the
    // check can pass only if it is shortened.
    const OvString longName(1000, L'x');
    const OvString slashed = longName + L"/a/b/c";
    // Separators in both the agent and the host would add levels if they were kept as they are.
    OvLoginEvent success(agent(slashed.c_str(), L"H/1"), L"u", 0);
    aggregator.handleEvent(&success);
    const auto v = values(aggregator);
    EXPECT_EQ(50u, v.at(L"/auth/failed_password/unauthenticated"));
    size_t successCounters = 0;
    for (const auto& entry : v) {
        EXPECT_LE(entry.first.size(), 300u) << entry.first.substr(0, 80);
        if (entry.first.rfind(L"/auth/success", 0) == 0)
            ++successCounters;
    }
    // /auth/success, its agent and its host: three levels, whatever the names held.
    EXPECT_EQ(3u, successCounters);
    // Three success counters plus failed_password and the unauthenticated name below it. The 50
    // guessers would otherwise have added a counter each.
    EXPECT_EQ(5u, v.size());
}

} // namespace
