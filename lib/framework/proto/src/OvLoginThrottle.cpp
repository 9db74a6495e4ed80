/*
 * Slows password guessing by working out a wait for each login step, from the failures of a user
 * name at an address and from the number of names that failed there. admit() returns a Turn with
 * the wait and, for an answer to a name that has failed before, a claim that lets one check run at
 * a time. The Turn ends through finish() with a result or release() without one, and end() updates
 * the tables. One mutex guards the tables and m_names; the helpers that touch them run with it
 * held.
 */
#include "OvLoginThrottle.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "OvLoginResult.h"
#include "OvPeerLimits.h"
#include "OvTextUtil.h"

namespace {

int64_t throttleSteadyMillis()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so a wait can be neither cut
    // short nor stretched that way.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The wait after count failures of which free cost nothing: none, then the
// first delay, doubled per further failure, up to the cap.
int64_t throttleDelayMs(uint32_t count, uint32_t free, const OvPeerLimits::Values& limits)
{
    if (count <= free || limits.loginFailureDelayMs == 0)
        return 0;
    const int64_t cap = std::min<int64_t>(limits.loginFailureMaxDelayMs, OvLoginThrottle::kMaxDelayCeilingMs);
    // 2^20 times any first delay is past the ceiling already.
    const uint32_t doublings = std::min<uint32_t>(count - free - 1, 20);
    // With 3 free failures, a first delay of 500 ms and a cap of 30000 ms, count 4 gives 500,
    // count 6 gives 2000, and count 10 would give 32000 but is cut to 30000.
    return std::min<int64_t>(int64_t(limits.loginFailureDelayMs) << doublings, cap);
}

int64_t forgetMsOf(const OvPeerLimits::Values& limits)
{
    return int64_t(limits.loginFailureForgetSeconds) * 1000;
}

} // namespace

// --- Turn ---------------------------------------------------------------------------

OvLoginThrottle::Turn::~Turn() { release(); }

// The source loses its throttle and claim, so its destructor gives nothing back and the claim ends
// just once.
OvLoginThrottle::Turn::Turn(Turn&& other) noexcept
    : m_throttle(std::exchange(other.m_throttle, nullptr)), m_address(std::move(other.m_address)),
      m_name(other.m_name), m_claimed(std::exchange(other.m_claimed, false)), m_refused(other.m_refused),
      m_delayMs(other.m_delayMs)
{
}

OvLoginThrottle::Turn& OvLoginThrottle::Turn::operator=(Turn&& other) noexcept
{
    if (this != &other) {
        // A claim this turn still holds is given back before it is overwritten; otherwise its name
        // would stay marked as being checked.
        release();
        m_throttle = std::exchange(other.m_throttle, nullptr);
        m_address = std::move(other.m_address);
        m_name = other.m_name;
        m_claimed = std::exchange(other.m_claimed, false);
        m_refused = other.m_refused;
        m_delayMs = other.m_delayMs;
    }
    return *this;
}

void OvLoginThrottle::Turn::finish(int32_t code)
{
    // Clearing m_throttle first makes a second finish(), or the destructor after it, do nothing.
    if (OvLoginThrottle* throttle = std::exchange(m_throttle, nullptr))
        throttle->end(*this, true, code);
}

void OvLoginThrottle::Turn::release()
{
    // Only a claim has anything to give back.
    OvLoginThrottle* throttle = std::exchange(m_throttle, nullptr);
    if (throttle && m_claimed)
        throttle->end(*this, false, LOGIN_SUCCESS);
}

// --- OvLoginThrottle ------------------------------------------------------------------

OvLoginThrottle& OvLoginThrottle::instance()
{
    static OvLoginThrottle* s_instance = new OvLoginThrottle(); // kept until process exit
    return *s_instance;
}

OvLoginThrottle::OvLoginThrottle(Clock clock) : OvLoginThrottle(clock, Capacity()) {}

OvLoginThrottle::OvLoginThrottle(Clock clock, const Capacity& capacity)
    : m_clock(clock ? clock : &throttleSteadyMillis), m_capacity(capacity)
{
}

uint64_t OvLoginThrottle::keyOf(const OvString& domain, const OvString& user)
{
    // The line break keeps "ab" with "c" apart from "a" with "bc", and lower case makes spellings
    // that differ only in case share one count. Only the hash is kept, so names whose hashes
    // collide share a count too.
    OvString key = domain + L'\n' + user;
    toLowerInPlace(key);
    return std::hash<OvString>()(key);
}

OvLoginThrottle::Turn OvLoginThrottle::admit(const OvString& address, const OvString& domain, const OvString& user,
                                             Step step)
{
    const OvPeerLimits::Values limits = OvPeerLimits::get();
    const int64_t forgetMs = forgetMsOf(limits);
    Turn turn;
    turn.m_address = address;
    turn.m_name = keyOf(domain, user);
    std::lock_guard<std::mutex> guard(m_lock);
    turn.m_throttle = this;
    const int64_t now = m_clock();
    // An address without an entry has no failures on record, so its turn carries neither a wait
    // nor a claim.
    Address* entry = find(address, now, forgetMs);
    if (!entry)
        return turn;
    auto found = entry->names.find(turn.m_name);
    Pair* pair = found == entry->names.end() ? nullptr : &found->second;
    int64_t due = now;
    if (pair && pair->failures > 0) {
        if (step == ANSWER) {
            // Another answer for this name is still being checked, so this one is refused without
            // a claim; ending it must not clear the mark held by the other turn.
            if (pair->checking) {
                turn.m_refused = true;
                return turn;
            }
            pair->checking = true;
            turn.m_claimed = true;
        }
        // The wait runs from the last failure, not from now: a failure at 9500 with a delay of
        // 2000 makes the step due at 11500, which at 10000 leaves 1500 ms.
        due = std::max(due, pair->lastFailureMs + throttleDelayMs(pair->failures, limits.freeLoginFailures, limits));
    }
    // A name that logged in from this address within the forget time is spared the address-wide
    // wait, so other names failing behind the same address do not hold it up. Its own failures
    // still count.
    const bool trusted = pair && pair->lastSuccessMs >= 0 && now - pair->lastSuccessMs < forgetMs;
    if (!trusted)
        due = std::max(due, entry->lastFailureMs +
                                throttleDelayMs(failedNames(*entry), limits.freeLoginFailureNames, limits));
    turn.m_delayMs = std::min(due - now, kMaxDelayCeilingMs);
    return turn;
}

void OvLoginThrottle::end(Turn& turn, bool counts, int32_t code)
{
    const OvPeerLimits::Values limits = OvPeerLimits::get();
    const int64_t forgetMs = forgetMsOf(limits);
    std::lock_guard<std::mutex> guard(m_lock);
    const int64_t now = m_clock();
    Address* entry = find(turn.m_address, now, forgetMs);
    Pair* pair = nullptr;
    if (entry) {
        auto found = entry->names.find(turn.m_name);
        if (found != entry->names.end())
            pair = &found->second;
    }
    // The claim is given back before the returns below, since an uncounted turn must also let the
    // next answer through.
    if (pair && turn.m_claimed)
        pair->checking = false;
    turn.m_claimed = false;
    // A released or refused turn and a LOGIN_ERROR leave the counts as they are.
    if (!counts || turn.m_refused || code == LOGIN_ERROR)
        return;
    if (code == LOGIN_SUCCESS) {
        // Only an address with failures has waits to spare the name from.
        if (entry && !pair)
            pair = makePair(*entry, turn.m_name, now, forgetMs);
        if (pair) {
            // Success clears the count of this name only; the failures of other names at the
            // address stay.
            pair->failures = 0;
            pair->lastSuccessMs = now;
        }
        return;
    }
    if (!entry)
        entry = findOrMake(turn.m_address, now, forgetMs);
    if (!entry)
        return; // no room even after pruning: the address tables are full of worse guessers
    entry->lastFailureMs = now;
    if (!pair)
        pair = makePair(*entry, turn.m_name, now, forgetMs);
    if (!pair) {
        // There is no room to hold the name, so the failure is counted on the address, where
        // failedNames() treats it as one more failed name.
        ++entry->unheldFailures;
        return;
    }
    ++pair->failures;
    pair->lastFailureMs = now;
}

uint32_t OvLoginThrottle::getFailures(const OvString& address, const OvString& domain, const OvString& user)
{
    const int64_t forgetMs = forgetMsOf(OvPeerLimits::get());
    std::lock_guard<std::mutex> guard(m_lock);
    Address* entry = find(address, m_clock(), forgetMs);
    if (!entry)
        return 0;
    auto found = entry->names.find(keyOf(domain, user));
    return found == entry->names.end() ? 0 : found->second.failures;
}

size_t OvLoginThrottle::getEntryCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Addresses and names are added together, so one address holding two names counts as 3.
    return m_addresses.size() + m_names;
}

void OvLoginThrottle::clear()
{
    // Turns still out may end after this; end() copes with finding no entry for them.
    std::lock_guard<std::mutex> guard(m_lock);
    m_addresses.clear();
    m_names = 0;
    m_nextPruneMs = 0;
}

bool OvLoginThrottle::forgotten(const Pair& pair, int64_t now, int64_t forgetMs) const
{
    // A name being checked has to stay however old it is, as its mark is what keeps a second
    // answer out.
    if (pair.checking)
        return false;
    // The later of the last failure and the last success decides. A failure time counts only while
    // failures remain, and a negative result means there is neither.
    const int64_t last = std::max(pair.failures > 0 ? pair.lastFailureMs : -1, pair.lastSuccessMs);
    return last < 0 || now - last >= forgetMs;
}

void OvLoginThrottle::dropForgotten(Address& address, int64_t now, int64_t forgetMs)
{
    for (auto it = address.names.begin(); it != address.names.end();) {
        if (forgotten(it->second, now, forgetMs)) {
            it = address.names.erase(it);
            // m_names is the total over the addresses and has to follow each erased name, or the
            // capacity check in makePair() would drift.
            --m_names;
        } else {
            ++it;
        }
    }
    // Unheld failures carry no times of their own, so they expire together, measured from the last
    // failure of the address.
    if (now - address.lastFailureMs >= forgetMs)
        address.unheldFailures = 0;
}

uint32_t OvLoginThrottle::failedNames(const Address& address)
{
    // Names with 4, 0 and 1 failures plus 2 unheld failures give 4 here, while failureTotal()
    // gives 7 for the same address.
    uint32_t count = address.unheldFailures;
    for (const auto& name : address.names) {
        if (name.second.failures > 0)
            ++count;
    }
    return count;
}

uint64_t OvLoginThrottle::failureTotal(const Address& address)
{
    uint64_t total = address.unheldFailures;
    for (const auto& name : address.names)
        total += name.second.failures;
    return total;
}

OvLoginThrottle::Address* OvLoginThrottle::find(const OvString& address, int64_t now, int64_t forgetMs)
{
    auto it = m_addresses.find(address);
    if (it == m_addresses.end())
        return nullptr;
    // Expired names go first, as only an address left without names can be dropped itself. Lookups
    // therefore change the tables, and even the plain queries need the lock.
    dropForgotten(it->second, now, forgetMs);
    if (it->second.names.empty() && now - it->second.lastFailureMs >= forgetMs) {
        m_addresses.erase(it);
        return nullptr;
    }
    return &it->second;
}

OvLoginThrottle::Address* OvLoginThrottle::findOrMake(const OvString& address, int64_t now, int64_t forgetMs)
{
    if (Address* entry = find(address, now, forgetMs))
        return entry;
    if (m_addresses.size() >= m_capacity.addresses)
        prune(now, forgetMs);
    // Pruning may have freed nothing or been skipped because the last one was too recent, so the
    // size is checked again; null tells the caller there is no room.
    if (m_addresses.size() >= m_capacity.addresses)
        return nullptr;
    return &m_addresses[address];
}

OvLoginThrottle::Pair* OvLoginThrottle::makePair(Address& address, uint64_t name, int64_t now, int64_t forgetMs)
{
    // A full address is turned down without pruning, so one address trying many names cannot use
    // up the room shared by the others.
    if (address.names.size() >= m_capacity.namesPerAddress)
        return nullptr;
    if (m_names >= m_capacity.names)
        prune(now, forgetMs);
    if (m_names >= m_capacity.names)
        return nullptr;
    ++m_names;
    return &address.names[name];
}

void OvLoginThrottle::prune(int64_t now, int64_t forgetMs)
{
    // A prune walks the whole table under the lock, so it runs at most once per second even if a
    // flood of new names keeps the tables full.
    if (now < m_nextPruneMs)
        return;
    m_nextPruneMs = now + 1000;
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        dropForgotten(it->second, now, forgetMs);
        if (it->second.names.empty() && now - it->second.lastFailureMs >= forgetMs)
            it = m_addresses.erase(it);
        else
            ++it;
    }
    // Still full: the entries with the fewest failures make room, so that a
    // guesser cannot push its own counts out by spreading over addresses or
    // names. Names being checked and recent successes stay.
    const bool namesFull = m_names >= m_capacity.names;
    const bool addressesFull = m_addresses.size() >= m_capacity.addresses;
    if (!namesFull && !addressesFull)
        return;
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        Address& entry = it->second;
        if (namesFull) {
            for (auto name = entry.names.begin(); name != entry.names.end();) {
                const Pair& pair = name->second;
                // A negative lastSuccessMs means the name has not logged in from here; such a name
                // with at most one failure loses the least when forgotten.
                if (!pair.checking && pair.failures <= 1 && pair.lastSuccessMs < 0) {
                    name = entry.names.erase(name);
                    --m_names;
                } else {
                    ++name;
                }
            }
        }
        // An address with a check in progress is kept, because erasing it would lose the mark and
        // admit a second answer beside the first.
        const bool idle = std::none_of(entry.names.begin(), entry.names.end(),
                                       [](const auto& name) { return name.second.checking; });
        if (addressesFull && idle && failureTotal(entry) <= 1) {
            // The names disappear with their address, so they leave the total before the erase.
            m_names -= entry.names.size();
            it = m_addresses.erase(it);
        } else {
            ++it;
        }
    }
}
