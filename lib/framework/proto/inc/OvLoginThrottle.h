// Slows down password guessing on the accepting side without letting anyone
// lock others out. A failure is a wrong password or an unknown user name,
// both alike, so that the waits tell no name apart. The rule:
// - Failures are counted per account name at each peer address (a pair). A
//   pair with more than the free failures waits before each login step
//   until the first delay, doubled with each further failure, has passed
//   since its last failure; never longer than the cap (at most 30 s).
// - Once a pair has failed, its password answers are checked one at a time:
//   an answer that comes while another of the same pair waits or is being
//   checked is refused at once, unchecked and uncounted, so that parallel
//   connections gain a guesser nothing.
// - Per address, the names that failed there are counted. An address from
//   which more than the free number of names failed is trying names: each
//   login step from it of a name without a recent success there waits by
//   the same curve over the surplus names, capped alike.
// - A success clears its pair's failures; at an address with failures it
//   also spares the name the address's wait until the forget period has
//   passed (successes elsewhere are not kept: they would fill the tables).
// - Failures count only at the address they came from: a guesser elsewhere
//   never slows an account's owner, and failures of one account never slow
//   another one at the same address unless they come from many names.
// - A wait is a due time computed from the counts and the last failure, not
//   a reserved turn: steps abandoned before they ran (their connection
//   closed) or refused count nothing and push nothing back, and a step that
//   goes gives its claim back.
// - An entry is forgotten once its last failure (or success) is older than
//   the forget period. The tables are capped (addresses, names per address,
//   names in all); when full, the entries with a single failure make room.
//   A failure whose name finds no room counts at its address as a failed
//   name, so the address is slowed instead.
//
// Settings come from OvPeerLimits at each step. One per process (tests make
// their own with a hand-set clock and small tables); any thread; its own
// lock, a leaf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "OvString.h"

class OvLoginThrottle {
public:
    // Milliseconds of a monotonic clock.
    using Clock = int64_t (*)();

    // No wait is longer, whatever the settings say.
    static constexpr int64_t kMaxDelayCeilingMs = 30000;

    struct Capacity {
        size_t addresses = 100000;
        size_t namesPerAddress = 256;
        size_t names = 200000;
    };

    enum Step {
        // A hello: the name is looked up (an unknown name fails).
        HELLO,
        // A password answer: the password is checked.
        ANSWER,
    };

    // One step's admission: how long it waits, or that it is refused; the
    // step reports its result through it. Giving it up unfinished (the step
    // was abandoned) counts nothing and only gives the claim back.
    class Turn {
    public:
        Turn() = default;
        ~Turn();
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        bool isRefused() const { return m_refused; }
        int64_t getDelayMs() const { return m_delayMs; }
        // The step's login result: 0 clears the pair, an error of the
        // service's own (4) counts nothing, any other code is a failure.
        // Gives the claim back; a later call does nothing.
        void finish(int32_t code);

    private:
        friend class OvLoginThrottle;
        void release();

        OvLoginThrottle* m_throttle = nullptr;
        OvString m_address;
        uint64_t m_name = 0;
        bool m_claimed = false;
        bool m_refused = false;
        int64_t m_delayMs = 0;
    };

    static OvLoginThrottle& instance();

    // clock null: the steady clock.
    explicit OvLoginThrottle(Clock clock = nullptr);
    OvLoginThrottle(Clock clock, const Capacity& capacity);
    OvLoginThrottle(const OvLoginThrottle&) = delete;
    OvLoginThrottle& operator=(const OvLoginThrottle&) = delete;

    // Admits one login step of the user (in the domain) from the address.
    // The throttle must outlive the turn.
    Turn admit(const OvString& address, const OvString& domain, const OvString& user, Step step);

    uint32_t getFailures(const OvString& address, const OvString& domain, const OvString& user);
    // Addresses and names held now.
    size_t getEntryCount();
    // Forgets everything (claims still held are given back harmlessly).
    void clear();

private:
    struct Pair {
        uint32_t failures = 0;
        int64_t lastFailureMs = 0;
        // -1: no success within the forget period.
        int64_t lastSuccessMs = -1;
        // A password answer of the pair waits or is being checked.
        bool checking = false;
    };
    struct Address {
        int64_t lastFailureMs = 0;
        // Failures of names that found no room in the tables.
        uint32_t unheldFailures = 0;
        std::unordered_map<uint64_t, Pair> names;
    };

    // The name's key: case and the domain's case do not make another
    // account, and the key's size does not depend on what the peer sent.
    static uint64_t keyOf(const OvString& domain, const OvString& user);

    void end(Turn& turn, bool counts, int32_t code);
    // The address's entry with its forgotten names dropped; null when it
    // has none left worth keeping. Lock held.
    Address* find(const OvString& address, int64_t now, int64_t forgetMs);
    // The entry, made when there is room. Lock held.
    Address* findOrMake(const OvString& address, int64_t now, int64_t forgetMs);
    Pair* makePair(Address& address, uint64_t name, int64_t now, int64_t forgetMs);
    // Drops forgotten entries, and when that is not enough the least
    // failed; at most once a second, so that a full table does not cost a
    // sweep per step. Lock held.
    void prune(int64_t now, int64_t forgetMs);
    bool forgotten(const Pair& pair, int64_t now, int64_t forgetMs) const;
    void dropForgotten(Address& address, int64_t now, int64_t forgetMs);
    static uint32_t failedNames(const Address& address);
    static uint64_t failureTotal(const Address& address);

    const Clock m_clock;
    const Capacity m_capacity;
    std::mutex m_lock;
    std::unordered_map<OvString, Address> m_addresses;
    size_t m_names = 0;
    int64_t m_nextPruneMs = 0;
};
