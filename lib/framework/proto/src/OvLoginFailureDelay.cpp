/*
 * Counts login failures per address and works out how long the next attempt from an address has to
 * wait. recordFailure() raises the count, and reserve() turns it into a delay and books a turn;
 * the waiting is left to the caller. Entries expire when a lookup meets them or when the table is
 * pruned. One mutex guards the table, and find() and prune() are called with it held.
 */
#include "OvLoginFailureDelay.h"

#include <algorithm>

#include "OvPeerLimits.h"
#include "OvTimeUtil.h"

OvLoginFailureDelay& OvLoginFailureDelay::instance()
{
    static OvLoginFailureDelay* s_instance = new OvLoginFailureDelay(); // kept until process exit
    return *s_instance;
}

OvLoginFailureDelay::Entry* OvLoginFailureDelay::find(const OvString& address, int64_t now, int64_t forgetMs)
{
    auto it = m_addresses.find(address);
    if (it == m_addresses.end())
        return nullptr;
    // An entry outlives the forget time while a booked turn is still ahead; dropping it earlier
    // would let the next attempt overtake those already waiting.
    if (now - it->second.lastFailureMs >= forgetMs && now >= it->second.nextTurnMs) {
        m_addresses.erase(it);
        return nullptr;
    }
    return &it->second;
}

int64_t OvLoginFailureDelay::reserve(const OvString& address)
{
    const OvPeerLimits::Values limits = OvPeerLimits::get();
    const int64_t now = currentTimeMillis();
    std::lock_guard<std::mutex> guard(m_lock);
    Entry* entry = find(address, now, int64_t(limits.loginFailureForgetSeconds) * 1000);
    if (!entry || entry->failures <= limits.freeLoginFailures || limits.loginFailureDelayMs == 0)
        return 0;
    // With 3 free failures and a first delay of 500 ms, the 4th failure gives 0 doublings and 500
    // ms, the 6th gives 2 and 2000 ms. The limit of 31 keeps the shift within 64 bits.
    const uint32_t doublings = std::min<uint32_t>(entry->failures - limits.freeLoginFailures - 1, 31);
    // A configured maximum below the first delay is raised to the first delay.
    const int64_t delay = std::min<int64_t>(int64_t(limits.loginFailureDelayMs) << doublings,
                                            std::max(limits.loginFailureMaxDelayMs, limits.loginFailureDelayMs));
    // Turns queue behind each other: with a delay of 1000 ms, two calls at time 10000 book 11000
    // and 12000 and so return 1000 and 2000.
    entry->nextTurnMs = std::max(now, entry->nextTurnMs) + delay;
    return entry->nextTurnMs - now;
}

void OvLoginFailureDelay::recordFailure(const OvString& address)
{
    const OvPeerLimits::Values limits = OvPeerLimits::get();
    const int64_t now = currentTimeMillis();
    const int64_t forgetMs = int64_t(limits.loginFailureForgetSeconds) * 1000;
    std::lock_guard<std::mutex> guard(m_lock);
    Entry* entry = find(address, now, forgetMs);
    if (!entry) {
        if (m_addresses.size() >= kMaxAddresses)
            prune(now, forgetMs);
        entry = &m_addresses[address];
    }
    ++entry->failures;
    entry->lastFailureMs = now;
}

uint32_t OvLoginFailureDelay::getFailures(const OvString& address)
{
    const int64_t forgetMs = int64_t(OvPeerLimits::get().loginFailureForgetSeconds) * 1000;
    std::lock_guard<std::mutex> guard(m_lock);
    const Entry* entry = find(address, currentTimeMillis(), forgetMs);
    return entry ? entry->failures : 0;
}

void OvLoginFailureDelay::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_addresses.clear();
}

void OvLoginFailureDelay::prune(int64_t now, int64_t forgetMs)
{
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        if (now - it->second.lastFailureMs >= forgetMs && now >= it->second.nextTurnMs)
            it = m_addresses.erase(it);
        else
            ++it;
    }
    // Still full: the addresses with the fewest failures make room, so a
    // guesser cannot push its own count out by spreading over addresses.
    if (m_addresses.size() >= kMaxAddresses) {
        for (auto it = m_addresses.begin(); it != m_addresses.end();) {
            if (it->second.failures <= 1)
                it = m_addresses.erase(it);
            else
                ++it;
        }
    }
}
