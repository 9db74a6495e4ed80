/*
 * Decides whether the machine has a network: an interface must be up, not loopback and carry an
 * address, and the routing table must hold a default route. The facts come from getifaddrs and
 * /proc/net/route, or from a replacement source kept in a slot under a lock. Judging is separate
 * from gathering, so it also runs on facts handed in.
 */
#include "OvPlatformNetwork.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/socket.h>

namespace ovplatform {

namespace {

std::mutex s_sourceLock;

NetworkFactsSource& sourceSlot()
{
    static NetworkFactsSource s_source;
    return s_source;
}

// The returned reference holds only until the next call, as an insertion may move the elements.
NetworkInterface& entryFor(std::vector<NetworkInterface>& interfaces, const std::string& name)
{
    auto it = std::find_if(interfaces.begin(), interfaces.end(),
                           [&](const NetworkInterface& item) { return item.name == name; });
    if (it != interfaces.end())
        return *it;
    interfaces.push_back(NetworkInterface{name});
    return interfaces.back();
}

// A routing-table line of an up route to 0.0.0.0/0. Columns: interface,
// destination, gateway, flags, reference count, use, metric, mask, ...;
// addresses and flags in hexadecimal.
bool isDefaultRoute(const std::string& line)
{
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refs, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
        return false;
    char* end = nullptr;
    const unsigned long flagBits = std::strtoul(flags.c_str(), &end, 16);
    if (end == flags.c_str() || *end != '\0')
        return false;
    const auto allZero = [](const std::string& hex) { return hex.find_first_not_of('0') == std::string::npos; };
    return (flagBits & RTF_UP) && allZero(destination) && allZero(mask);
}

} // namespace

NetworkFacts readNetworkFacts()
{
    NetworkFacts facts;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const struct ifaddrs* item = list; item; item = item->ifa_next) {
            if (!item->ifa_name)
                continue;
            // getifaddrs lists an interface once for each address: eth0 with an IPv4 and an IPv6
            // address comes at least twice and is merged into one entry.
            NetworkInterface& entry = entryFor(facts.interfaces, item->ifa_name);
            entry.up = entry.up || (item->ifa_flags & IFF_UP);
            entry.loopback = entry.loopback || (item->ifa_flags & IFF_LOOPBACK);
            if (item->ifa_addr && (item->ifa_addr->sa_family == AF_INET || item->ifa_addr->sa_family == AF_INET6))
                entry.hasAddress = true;
        }
        freeifaddrs(list);
    }
    std::ifstream routes("/proc/net/route");
    std::ostringstream text;
    text << routes.rdbuf();
    // If the file cannot be opened the text stays empty, which isNetworkAlive takes as no default
    // route.
    facts.routeTable = text.str();
    return facts;
}

bool isNetworkAlive(const NetworkFacts& facts)
{
    const bool usableInterface =
        std::any_of(facts.interfaces.begin(), facts.interfaces.end(), [](const NetworkInterface& item) {
            return item.up && !item.loopback && item.hasAddress;
        });
    if (!usableInterface)
        return false;
    std::istringstream lines(facts.routeTable);
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        if (isDefaultRoute(line))
            return true;
    }
    return false;
}

bool isNetworkAlive()
{
    NetworkFactsSource source;
    {
        std::lock_guard<std::mutex> guard(s_sourceLock);
        // Copied so that the source runs outside the lock and may itself call
        // setNetworkFactsSource.
        source = sourceSlot();
    }
    return isNetworkAlive(source ? source() : readNetworkFacts());
}

NetworkFactsSource setNetworkFactsSource(NetworkFactsSource source)
{
    std::lock_guard<std::mutex> guard(s_sourceLock);
    // After the swap source holds the previous one, for the caller to put back; an empty one
    // brings back readNetworkFacts.
    std::swap(sourceSlot(), source);
    return source;
}

} // namespace ovplatform
