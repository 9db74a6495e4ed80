// Slows down password guessing from one address across its connections: the
// accepting side counts failed logins per peer address (not per connection,
// which a guesser would simply replace), and once an address has had more
// than the free failures, each of its login steps waits its turn: the first
// delay, doubled with every further failure up to the maximum (OvPeerLimits),
// one step after the other however many connections it uses. The account
// itself is never locked: the same user from another address logs in at
// once. An address without a failure for the forget period starts afresh.
//
// The wait is the due time of the task that does the step, so no thread
// waits for it. One per process; its own lock, a leaf.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "OvString.h"

class OvLoginFailureDelay {
public:
    static OvLoginFailureDelay& instance();

    // Milliseconds the next login step from the address waits (0: none);
    // reserves its turn.
    int64_t reserve(const OvString& address);
    void recordFailure(const OvString& address);
    uint32_t getFailures(const OvString& address);
    // Forgets every address.
    void clear();

private:
    struct Entry {
        uint32_t failures = 0;
        int64_t lastFailureMs = 0;
        int64_t nextTurnMs = 0;
    };
    // Addresses kept at most; the ones forgotten anyway go first.
    static constexpr size_t kMaxAddresses = 100000;

    OvLoginFailureDelay() = default;
    // Drops the address when its last failure is older than the forget
    // period. Lock held.
    Entry* find(const OvString& address, int64_t now, int64_t forgetMs);
    void prune(int64_t now, int64_t forgetMs);

    std::mutex m_lock;
    std::unordered_map<OvString, Entry> m_addresses;
};
