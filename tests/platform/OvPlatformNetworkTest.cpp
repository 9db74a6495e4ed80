/*
 * Checks how network state is judged from two facts, the list of interfaces and the text of the
 * routing table. The table test hands made-up facts straight to isNetworkAlive(), so the machine's
 * own network has no influence. The last test reads the real facts once, then swaps the source
 * that the call without arguments asks, and puts the previous one back at the end.
 */
#include "OvPlatformNetwork.h"

#include <gtest/gtest.h>

namespace {

const char* const kTitles = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// A default route has zeros as both destination and mask. Flags 0003 include the up bit, 1;
// kDownDefaultRoute differs only in having 0002, without that bit.
const char* const kDefaultRoute = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
const char* const kSubnetRoute = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
const char* const kDownDefaultRoute = "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";

ovplatform::NetworkInterface makeInterface(bool up, bool loopback, bool hasAddress)
{
    ovplatform::NetworkInterface item;
    item.name = loopback ? "lo" : "eth0";
    item.up = up;
    item.loopback = loopback;
    item.hasAddress = hasAddress;
    return item;
}

} // namespace

TEST(OvPlatformNetworkTest, AliveNeedsAUsableInterfaceAndADefaultRoute)
{
    struct Case {
        const char* what;
        std::vector<ovplatform::NetworkInterface> interfaces;
        std::string routes;
        bool alive;
    };
    // The subnet route comes first, so the default route is found only by reading past the first
    // entry.
    const std::string withDefault = std::string(kTitles) + kSubnetRoute + kDefaultRoute;
    // The first case is the working one, and those after it mostly change a single fact. The
    // loopback beside a usable interface shows that one good interface is enough, whatever else is
    // listed.
    const Case cases[] = {
        {"up interface with address and default route", {makeInterface(true, false, true)}, withDefault, true},
        {"loopback only", {makeInterface(true, true, true)}, withDefault, false},
        {"interface down", {makeInterface(false, false, true)}, withDefault, false},
        {"interface without address", {makeInterface(true, false, false)}, withDefault, false},
        {"no default route", {makeInterface(true, false, true)}, std::string(kTitles) + kSubnetRoute, false},
        {"default route not up", {makeInterface(true, false, true)}, std::string(kTitles) + kDownDefaultRoute, false},
        {"unreadable routing table", {makeInterface(true, false, true)}, "", false},
        {"loopback beside a usable interface", {makeInterface(true, true, true), makeInterface(true, false, true)}, withDefault,
         true},
        {"garbled route line", {makeInterface(true, false, true)}, std::string(kTitles) + "eth0 00000000 zz\n", false},
    };
    for (const Case& c : cases) {
        ovplatform::NetworkFacts facts;
        facts.interfaces = c.interfaces;
        facts.routeTable = c.routes;
        EXPECT_EQ(c.alive, ovplatform::isNetworkAlive(facts)) << c.what;
    }
}

TEST(OvPlatformNetworkTest, MachineFactsListTheLoopbackAndAReplacedSourceDecides)
{
    const ovplatform::NetworkFacts machine = ovplatform::readNetworkFacts();
    bool loopbackSeen = false;
    for (const auto& item : machine.interfaces)
        loopbackSeen = loopbackSeen || (item.loopback && item.up && item.hasAddress);
    // The machine running the test needs a loopback interface that is up and has an address.
    EXPECT_TRUE(loopbackSeen);

    int asked = 0;
    // The lambda refers to the local counter, so it must not stay installed after this test. The
    // checks that follow are EXPECT and not ASSERT, which lets the test reach the line that
    // restores the source.
    const auto previous = ovplatform::setNetworkFactsSource([&] {
        ++asked;
        return ovplatform::NetworkFacts();
    });
    EXPECT_FALSE(ovplatform::isNetworkAlive());
    EXPECT_EQ(1, asked);
    ovplatform::setNetworkFactsSource(previous);
}
