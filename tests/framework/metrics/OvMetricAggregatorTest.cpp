/*
 * Checks the counters and gauges that the aggregator keeps under slash-separated paths. An
 * increment is applied to the given path and then to its ancestors, up to but not including a stop
 * path, and metrics come into being when first touched. The helpers look counters up by path and
 * search the global manager for a provider. Further cases cover gauge underflow, saving a metric
 * to a record, and the power-of-ten buckets.
 */
#include "OvMetricAggregator.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "OvCounterMetric.h"
#include "OvGaugeMetric.h"
#include "OvMetricManager.h"
#include "OvRecord.h"
#include "OvTestLogCapture.h"

namespace {

uint64_t counterValue(OvMetricAggregator& aggregator, const wchar_t* path)
{
    OvCounterMetric* counter = aggregator.findCounter(OvPath(path));
    // A missing counter gives the largest value instead of 0, so it cannot be mistaken for one
    // that exists but was never raised.
    return counter ? counter->getValue() : UINT64_MAX;
}

bool isRegistered(OvMetricProvider* wanted)
{
    bool found = false;
    // Only addresses are compared and the wanted pointer is never followed, which is why the
    // function may be called with a provider that has been destroyed.
    OvMetricManager::instance().forEachProvider([&](OvMetricProvider& p) { found = found || &p == wanted; });
    return found;
}

} // namespace

TEST(OvMetricAggregatorTest, SaveInVolumeSevenCountsTypeOperationAndVolume)
{
    OvMetricAggregator aggregator;
    aggregator.recordVolumeOp(7, 3, L"T");
    aggregator.recordVolumeOp(7, 3, L"T");
    aggregator.recordVolumeOp(7, 4, L"T");

    EXPECT_EQ(counterValue(aggregator, L"/volume/7/save_object/T"), 2u);
    EXPECT_EQ(counterValue(aggregator, L"/volume/7/save_object"), 2u);
    EXPECT_EQ(counterValue(aggregator, L"/volume/7/remove_object/T"), 1u);
    EXPECT_EQ(counterValue(aggregator, L"/volume/7"), 3u);
    // The stop path itself is never counted.
    EXPECT_EQ(aggregator.findCounter(OvPath(L"/volume")), nullptr);
    // The five are volume 7 itself, its save_object and remove_object, and the T below each of
    // those. Volume 7 holds 3 because both saves and the remove pass through it.
    EXPECT_EQ(aggregator.getMetrics().size(), 5u);
}

TEST(OvMetricAggregatorTest, OperationCodesNameTheirOperation)
{
    struct Case {
        uint16_t code;
        const wchar_t* name;
    };
    // Code 9 has no name of its own and is counted as open_query, the same as code 0.
    const Case cases[] = {{0, L"open_query"},    {1, L"close_query"},   {2, L"execute_query"},
                          {3, L"save_object"},   {4, L"remove_object"}, {5, L"create_object"},
                          {6, L"update_object"}, {7, L"match_query"},   {9, L"open_query"}};
    for (const Case& c : cases) {
        // A new aggregator for each code keeps the expected value at 1, although codes 0 and 9
        // share a path.
        OvMetricAggregator aggregator;
        aggregator.recordVolumeOp(2, c.code, L"X");
        EXPECT_EQ(counterValue(aggregator, (OvString(L"/volume/2/") + c.name + L"/X").c_str()), 1u) << c.code;
    }
}

TEST(OvMetricAggregatorTest, PathEqualToStopChangesNothing)
{
    OvMetricAggregator aggregator;
    aggregator.incrementCounters(OvPath(L"/a/b"), OvPath(L"/a/b"));
    aggregator.incrementGauges(OvPath(L"/a/b"), OvPath(L"/a/b"));
    EXPECT_TRUE(aggregator.getMetrics().empty());
}

TEST(OvMetricAggregatorTest, StopThatIsNoAncestorEndsAtTheRoot)
{
    OvMetricAggregator aggregator;
    // The climb from /a/b never meets /x, so it has to end at the root instead of running on. The
    // size limit of 3 leaves open whether the root gets a counter too.
    aggregator.incrementCounters(OvPath(L"/a/b"), OvPath(L"/x"));
    EXPECT_EQ(counterValue(aggregator, L"/a/b"), 1u);
    EXPECT_EQ(counterValue(aggregator, L"/a"), 1u);
    EXPECT_LE(aggregator.getMetrics().size(), 3u);
}

TEST(OvMetricAggregatorTest, GaugesCarryThePrefixAndAreFoundWithout)
{
    OvMetricAggregator aggregator;
    OvGaugeMetric* gauge = aggregator.addGauge(OvPath(L"/a"));
    EXPECT_EQ(gauge->getPath().getPath(), L"gauge:/a");
    EXPECT_EQ(aggregator.findGauge(OvPath(L"/a")), gauge);

    aggregator.incrementGauges(OvPath(L"/n/in/A"), OvPath(L"/n"));
    aggregator.incrementGauges(OvPath(L"/n/in/A"), OvPath(L"/n"));
    // Two increments and one decrement leave 1 at both levels, since a decrement climbs the same
    // path as an increment.
    aggregator.decrementGauges(OvPath(L"/n/in/A"), OvPath(L"/n"));
    EXPECT_EQ(aggregator.findGauge(OvPath(L"/n/in/A"))->getValue(), 1u);
    EXPECT_EQ(aggregator.findGauge(OvPath(L"/n/in"))->getValue(), 1u);
}

TEST(OvMetricAggregatorTest, GaugeUnderflowIsLoggedAndStaysAtZero)
{
    OvTestLogCapture capture(OvGaugeMetric::s_plog, 5);
    OvMetricAggregator aggregator;
    // The gauge does not exist yet, so the decrement creates it at zero and then underflows. With
    // /g as the stop only one level is touched, hence a single message.
    aggregator.decrementGauges(OvPath(L"/g/x"), OvPath(L"/g"));
    EXPECT_EQ(aggregator.findGauge(OvPath(L"/g/x"))->getValue(), 0u);
    const std::vector<OvString> messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(L"OvGaugeMetric::decr - underflow detected for metric path=gauge:/g/x val=0"),
              OvString::npos);

    OvGaugeMetric gauge(OvPath(L"gauge:/solo"));
    gauge.incr();
    gauge.decr();
    gauge.decr();
    EXPECT_EQ(gauge.getValue(), 0u);
}

TEST(OvMetricAggregatorTest, ProvidersRegisterWhileTheyLive)
{
    auto aggregator = std::make_unique<OvMetricAggregator>();
    // The address is kept for the search after reset(), when the object is gone.
    OvMetricProvider* raw = aggregator.get();
    EXPECT_TRUE(isRegistered(raw));
    aggregator.reset();
    EXPECT_FALSE(isRegistered(raw));
}

TEST(OvMetricAggregatorTest, MetricRecordKeepsPathAndValue)
{
    OvCounterMetric counter(OvPath(L"/volume/7"));
    // 2^40 + 1 needs more than 32 bits, so a narrowed value in the record would show up on
    // loading.
    counter.set(uint64_t(1) << 40);
    counter.incr();
    OvRecord record;
    counter.save(record);

    OvCounterMetric loaded;
    loaded.load(record);
    EXPECT_EQ(loaded.getPath().getPath(), L"/volume/7");
    EXPECT_EQ(loaded.getValue(), (uint64_t(1) << 40) + 1);
}

TEST(OvMetricAggregatorTest, Log10BucketCountsDecimalDigits)
{
    struct Case {
        uint64_t value;
        const wchar_t* bucket;
    };
    // The bucket is the number of digits less one: 250 has three digits and lands in 2, and the
    // largest 64-bit value has twenty and lands in 19.
    const Case cases[] = {{1, L"0"},
                          {9, L"0"},
                          {10, L"1"},
                          {99, L"1"},
                          {250, L"2"},
                          {1000, L"3"},
                          // A double rounds this up to 1e18: digits, not the
                          // floating-point logarithm, give the bucket.
                          {999999999999999999ull, L"17"},
                          {std::numeric_limits<uint64_t>::max(), L"19"}};
    for (const Case& c : cases)
        EXPECT_EQ(log10Bucket(c.value), c.bucket) << c.value;
}
