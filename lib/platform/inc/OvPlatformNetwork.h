// Whether this machine has a usable network: an interface that is up, is not
// the loopback and carries an address, and a default route. The facts come
// from a replaceable source, so that tests can decide them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ovplatform {

struct NetworkInterface {
    std::string name;
    bool up = false;
    bool loopback = false;
    // An IPv4 or IPv6 address is assigned.
    bool hasAddress = false;
};

struct NetworkFacts {
    std::vector<NetworkInterface> interfaces;
    // The IPv4 routing table as the kernel lists it (/proc/net/route).
    std::string routeTable;
};

// The machine's facts: getifaddrs, one entry per interface name, and the
// routing table (empty when it cannot be read).
NetworkFacts readNetworkFacts();

// Decides from the facts alone.
bool isNetworkAlive(const NetworkFacts& facts);
// Decides from the installed source (the machine's facts unless replaced).
bool isNetworkAlive();

using NetworkFactsSource = std::function<NetworkFacts()>;
// Installs a source (empty: the machine's) and returns the one it replaces.
NetworkFactsSource setNetworkFactsSource(NetworkFactsSource source);

} // namespace ovplatform
