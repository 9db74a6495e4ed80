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
    std::map<OvString, uint64_t> out;
    for (OvMetric* metric : aggregator.getMetrics())
        out[metric->getPath().getPath()] = metric->getValue();
    return out;
}

TEST(OvMetricEventAggregatorTest, VolumeOperationsCountByOperationDurationAndAgent)
{
    OvMetricEventAggregator aggregator;
    OvVolumeEvent save(agent(L"A"), 7, 3, 250);
    aggregator.handleEvent(&save);
    EXPECT_EQ((std::map<OvString, uint64_t>{{L"/volume/7", 1},
                                            {L"/volume/7/save_object", 1},
                                            {L"/volume/7/save_object/ms_log10", 1},
                                            {L"/volume/7/save_object/ms_log10/2", 1},
                                            {L"/volume/7/save_object/ms_log10/2/A", 1}}),
              values(aggregator));

    OvMetricEventAggregator other;
    OvVolumeEvent instant(agent(L"A"), 7, 3, 0);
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
    EXPECT_EQ(1u, v.at(L"/network/files/receive_started/A"));
    EXPECT_EQ(1u, v.at(L"/network/files/received/A"));
    EXPECT_EQ(1u, v.at(L"/network/files/received"));
    EXPECT_EQ(1u, v.at(L"/network/files/send_started/A"));
}

TEST(OvMetricEventAggregatorTest, LoginsCountByResultAgentAndHostAndOnlyUserEventsAreTaken)
{
    OvMetricEventAggregator aggregator;
    OvLoginEvent success(agent(L"A", L"H"), L"u@example.org", 0);
    OvLoginEvent wrong(agent(L"A", L"H"), L"u@example.org", 2);
    OvLoginEvent unnamed(agent(L"A", L"H"), L"u@example.org", 40);
    OvNetworkEvent network(agent(L"A"), 100, true);
    for (OvPlatformEvent* event : std::vector<OvPlatformEvent*>{&success, &wrong, &unnamed, &network})
        aggregator.handleEvent(event);
    EXPECT_EQ((std::map<OvString, uint64_t>{{L"/auth/success", 1},
                                            {L"/auth/success/A", 1},
                                            {L"/auth/success/A/H", 1},
                                            {L"/auth/failed_password", 1},
                                            {L"/auth/failed_password/A", 1},
                                            {L"/auth/failed_password/A/H", 1},
                                            {L"/auth/40", 1},
                                            {L"/auth/40/A", 1},
                                            {L"/auth/40/A/H", 1}}),
              values(aggregator));

    OvSyncEvent notAUserEvent;
    EXPECT_TRUE(aggregator.acceptsEvent(&network));
    EXPECT_FALSE(aggregator.acceptsEvent(&notAUserEvent));
}

} // namespace
