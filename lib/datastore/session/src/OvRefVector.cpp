/*
 * Keeps an ordered list of references to objects of a result set, where the order comes from a
 * 32-bit rank stored as a membership in each member object. An operation builds an Access, which
 * finds the shared vector data and holds the result set's lock. insert then lets Ranker open a
 * gap, picks a rank in it and records that rank in the map and in the member. Changed objects are
 * collected under the lock, turned into paths, and saved once the lock is released. Iterators
 * remember a key instead of a map position and look it up again when used.
 */
#include "OvRefVector.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvCollection.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvLogManager.h"
#include "OvRecord.h"
#include "OvRefVectorMembership.h"
#include "OvResultSet.h"
#include "OvRsImpl.h"

OvLogger* OvRefVector::s_plog = ovGetLogger(L"datastore.ref_vector");

namespace {

// The vector's exceptions are logged where result-set failures are.
OvLogger* s_rslog = ovGetLogger(L"datastore.result_set");

using Members = std::map<OvRsMemberKey, OvDatastoreObject*>;
using Pos = Members::iterator;

// The virtual bounds: rank 0 stands before the first member, the top rank
// after the last.
constexpr uint32_t kTopRank = 0xFFFFFFFF;
// Gaps up to this wide are split in the middle; wider ones get the spacing.
constexpr uint32_t kMidpointLimit = 2049;

// Together with rankBefore this gives the bounds of the gap in front of p. With ranks 100 and 200
// and p at 200 the two return 200 and 100; with p at the end they return the top rank and 200.
uint32_t rankAt(Members& members, Pos p) { return p == members.end() ? kTopRank : p->first.rank; }
uint32_t rankBefore(Members& members, Pos p) { return p == members.begin() ? 0 : std::prev(p)->first.rank; }
// Walks the map from its start, so the callers ask for it only when the log level is enabled.
int64_t indexOf(Members& members, Pos p) { return std::distance(members.begin(), p); }

OvString memberList(Members& members)
{
    std::wostringstream os;
    os << L"{ ";
    size_t i = 0;
    for (const auto& m : members) {
        os << i++ << L": ((" << m.first.rank << L"," << m.first.path << L")," << m.second << L")" << L", ";
    }
    os << L"}";
    return os.str();
}

OvString costText(const std::map<int64_t, int64_t>& costs)
{
    std::wostringstream os;
    os << L"{ ";
    size_t i = 0;
    for (const auto& c : costs)
        os << i++ << L": (" << c.first << L"," << c.second << L")" << L", ";
    os << L"}";
    return os.str();
}

// Finds free ranks in front of a position, re-ranking a run of neighbours
// when there are too few. Works on one vector's members with the result set
// locked; remembers the objects it changes.
class Ranker {
public:
    Ranker(Members& members, const OvPath& ownerPath, const OvString& name, std::vector<OvDatastoreObject*>& changed)
        : m_members(members), m_ownerPath(ownerPath), m_name(name), m_changed(changed)
    {
    }

    // Makes room for count ranks in front of p (p keeps designating the same
    // member, or the end) and returns the free bounds (lo, hi).
    std::pair<uint32_t, uint32_t> reserve(Pos& p, uint32_t count)
    {
        Members& m = m_members;
        OV_LOG(OvRefVector::s_plog, 8, L"reserve " << count);
        if (OV_LOG_ENABLED(OvRefVector::s_plog, 9))
            OV_LOG(OvRefVector::s_plog, 9, L"members (before) " << memberList(m));
        if (OV_LOG_ENABLED(OvRefVector::s_plog, 8))
            OV_LOG(OvRefVector::s_plog, 8, L"before is " << indexOf(m, p));
        const int64_t c = count;
        // Counts the ranks strictly between the neighbours: 10 and 14 give 3, 10 and 11 give 0, an
        // empty vector gives 4294967294. Neighbours that share a rank give -1, which makes the
        // shortage below one larger than count.
        const int64_t freeRanks = static_cast<int64_t>(rankAt(m, p)) - static_cast<int64_t>(rankBefore(m, p)) - 1;
        OV_LOG(OvRefVector::s_plog, 8, L"ranksFree is " << freeRanks);
        int64_t needed = c - std::min(c, freeRanks);
        // A shortage makes room for a good many ranks at once, so the next
        // insertions at the same place find room.
        if (needed >= 1 && needed < OvRefVector::kRankSpacing)
            needed = OvRefVector::kRankSpacing;
        OV_LOG(OvRefVector::s_plog, 8, L"moreRanksNeeded is " << needed);
        if (needed > 0) {
            // The order matters: chooseRange works from estimates, widen corrects the run until it
            // really fits, and only then can rerank divide the room.
            std::pair<Pos, Pos> run = chooseRange(p, needed);
            widen(run.first, run.second, c);
            rerank(p, count, run.first, run.second);
        }
        if (OV_LOG_ENABLED(OvRefVector::s_plog, 9))
            OV_LOG(OvRefVector::s_plog, 9, L"members (after) " << memberList(m));
        // Read again because re-ranking may have changed both neighbours. From here on hi - lo is
        // at least count + 1, which insert needs to find a rank strictly between them.
        const uint32_t lo = rankBefore(m, p);
        const uint32_t hi = rankAt(m, p);
        OV_LOG(OvRefVector::s_plog, 9, L"free ranks are " << L"(" << lo << L"," << hi << L")");
        return {lo, hi};
    }

private:
    // The cheapest run [first, last) around p (fewest members) whose
    // estimated room reaches needed.
    std::pair<Pos, Pos> chooseRange(Pos p, int64_t needed)
    {
        Members& m = m_members;
        // Walks from p towards the first member (left) and towards the end
        // (right), measuring each step from the fixed base.
        const std::map<int64_t, int64_t> left =
            estimates(p, needed, rankBefore(m, p), [&](Pos q) { return rankBefore(m, q); },
                      [&](Pos q) { return q == m.begin(); }, [](Pos& q) { --q; });
        const std::map<int64_t, int64_t> right =
            estimates(p, needed, rankAt(m, p), [&](Pos q) { return rankAt(m, q); },
                      [&](Pos q) { return q == m.end(); }, [](Pos& q) { ++q; });
        OV_LOG(OvRefVector::s_plog, 8, L"left costs " << costText(left));
        OV_LOG(OvRefVector::s_plog, 8, L"right costs " << costText(right));

        // Take ranks 10, 11, 12 with p at 12 and needed 1000. The left map holds total -1 for 0
        // steps and 9 for 2 steps; the right one holds -1 for 0 steps and 4294967281 for 1 step.
        // Left -1 pairs with the large right total at cost 1, left 9 does so at cost 3, so the run
        // is just the member at 12.
        int64_t bestCost = kTopRank;
        int64_t bestEstimate = std::numeric_limits<int64_t>::min();
        int64_t bestLeft = 0;
        int64_t bestRight = 0;
        for (const auto& l : left) {
            int64_t estimate = l.first;
            int64_t cost = l.second;
            int64_t rightCount = 0;
            if (l.first < needed) {
                // Totals and step counts rise together in these maps, so the smallest right total
                // that covers the remainder is also the one with the fewest steps.
                const auto r = right.lower_bound(needed - l.first);
                if (r == right.end())
                    continue;
                estimate += r->first;
                cost += r->second;
                rightCount = r->second;
            }
            // Among runs of equal length the one with more estimated room wins.
            if (cost < bestCost || (cost == bestCost && estimate > bestEstimate)) {
                bestCost = cost;
                bestEstimate = estimate;
                bestLeft = l.second;
                bestRight = rightCount;
            }
        }
        // If no pair of totals reached needed, both counts are still zero: the run is empty at p
        // and widen grows it from there.
        Pos first = p;
        Pos last = p;
        std::advance(first, -bestLeft);
        std::advance(last, bestRight);
        if (OV_LOG_ENABLED(OvRefVector::s_plog, 8))
            OV_LOG(OvRefVector::s_plog, 8,
                   L"save range is " << L"(" << indexOf(m, first) << L"," << indexOf(m, last) << L")");
        return {first, last};
    }

    // Running totals of |rank - base| - 1 over the steps from p, recorded
    // (total -> steps) whenever the total reaches a new best; the walk stops
    // at the last position or once the total covers needed.
    template <class RankOf, class AtLast, class Move>
    static std::map<int64_t, int64_t> estimates(Pos p, int64_t needed, int64_t base, RankOf rankOf, AtLast atLast,
                                                Move move)
    {
        std::map<int64_t, int64_t> out;
        int64_t total = 0;
        int64_t best = std::numeric_limits<int64_t>::min();
        Pos q = p;
        for (int64_t j = 0;; ++j) {
            // At step 0 the rank is the base itself, so the total starts at -1. That entry is
            // recorded too and stands for taking no members from this side.
            total += std::llabs(static_cast<int64_t>(rankOf(q)) - base) - 1;
            if (total > best) {
                out[total] = j;
                best = total;
            }
            if (atLast(q) || total >= needed)
                return out;
            move(q);
        }
    }

    // The estimates measure every distance from a fixed base and can promise
    // room a densely ranked run does not have. Spreading n members and count
    // free ranks needs high - low - 1 >= n + count; short of that the step
    // would be zero or wrap and members would share or swap ranks. Grow the
    // run by the neighbour that brings the most room until it fits.
    void widen(Pos& first, Pos& last, int64_t count)
    {
        Members& m = m_members;
        int64_t n = std::distance(first, last);
        bool widened = false;
        // With count 1, two members between ranks 10 and 13 have 13 - 10 - 1 - 1 = 1 place and the
        // run must grow; between 10 and 14 they have 2 places and fit.
        while (static_cast<int64_t>(rankAt(m, last)) - static_cast<int64_t>(rankBefore(m, first)) - 1 - count < n) {
            const bool canLeft = first != m.begin();
            const bool canRight = last != m.end();
            // The run already covers the whole vector between the virtual bounds, so there is no
            // neighbour left to take in.
            if (!canLeft && !canRight)
                OV_THROW_L(s_rslog, OvRefVectorException(L"ref vector has no free ranks"));
            // The gain is the gap that joins the run when its border moves by one member. A border
            // that cannot move gets the lowest value, so the other side is taken; on equal gains
            // the run grows to the right.
            const int64_t leftGain = canLeft ? static_cast<int64_t>(rankBefore(m, first)) -
                                                   static_cast<int64_t>(rankBefore(m, std::prev(first))) - 1
                                             : std::numeric_limits<int64_t>::min();
            const int64_t rightGain = canRight ? static_cast<int64_t>(rankAt(m, std::next(last))) -
                                                     static_cast<int64_t>(rankAt(m, last)) - 1
                                               : std::numeric_limits<int64_t>::min();
            if (rightGain >= leftGain)
                ++last;
            else
                --first;
            ++n;
            widened = true;
        }
        if (widened && OV_LOG_ENABLED(OvRefVector::s_plog, 8))
            OV_LOG(OvRefVector::s_plog, 8,
                   L"save range widened to " << L"(" << indexOf(m, first) << L"," << indexOf(m, last) << L")");
    }

    // Spreads the run's members evenly between its neighbours, shifting the
    // member at p and those after it by count, so count free ranks open in
    // front of p.
    void rerank(Pos& p, uint32_t count, Pos first, Pos last)
    {
        Members& m = m_members;
        // A copy, because the loop below erases the very keys that first and last refer to.
        const std::vector<std::pair<OvRsMemberKey, OvDatastoreObject*>> run(first, last);
        const uint32_t n = static_cast<uint32_t>(run.size());
        const uint32_t low = rankBefore(m, first);
        const uint32_t high = rankAt(m, last);
        // After widen the step is at least 1 for a run with members. For low 10, high 20, count 1
        // and two members it is (20 - 10 - 1 - 1) / 2 = 4; with p at the first of them they get
        // ranks 15 and 19, which leaves 11 to 14 free in front of p.
        const uint32_t step = n == 0 ? 0 : (high - low - 1 - count) / n;
        const bool pAtEnd = p == m.end();
        // The loop may erase the map node p points to, so p's member is followed by its key and
        // looked up again at the end.
        const OvRsMemberKey pKey = pAtEnd ? OvRsMemberKey() : p->first;
        OvRsMemberKey newPKey = pKey;
        uint32_t running = low;
        for (const auto& member : run) {
            OvDatastoreObject* object = member.second;
            object->removeMembership(m_name, m_ownerPath);
            // A later member of the run may still hold the rank given out next. The path in the
            // key keeps the two entries apart until that member is moved as well.
            m.erase(member.first);
            running += step;
            if (!pAtEnd && member.first == pKey) {
                running += count;
                newPKey = OvRsMemberKey{running, member.first.path};
            }
            m[OvRsMemberKey{running, member.first.path}] = object;
            // The rank in the object must match the one in the map, since OvRefVector::find builds
            // its map key from the object's membership.
            object->addMembership(m_ownerPath, m_name, running, false);
            m_changed.push_back(object);
        }
        p = pAtEnd ? m.end() : m.lower_bound(newPKey);
    }

    Members& m_members;
    const OvPath& m_ownerPath;
    const OvString& m_name;
    std::vector<OvDatastoreObject*>& m_changed;
};

} // namespace

// The locked and resolved state of one operation. The lock is a member, so
// it is released also when resolving throws.
class OvRefVector::Access {
public:
    explicit Access(OvRefVector& vector)
    {
        // The first operation goes through the owner and caches what it finds; later ones use the
        // cached result set and the weak pointers.
        OvResultSet* set = vector.m_resolved ? vector.m_resultSet : vector.m_owner->getResultSet();
        if (!set)
            OV_THROW_L(s_rslog, OvRefVectorException(L"ref vector is not bound to a result set"));
        impl = set->getImpl();
        m_held.acquire(impl->lock());
        if (vector.m_resolved) {
            // lock() yields null once the result set has let go of the entry or the vector, and
            // the operation then throws instead of working on stale data.
            entry = vector.m_entry.lock();
            data = vector.m_vector.lock();
            if (!entry || !data)
                OV_THROW_L(s_rslog, OvRefVectorException(L"ref vector is not bound to a result set"));
            return;
        }
        const OvPath ownerPath = vector.m_owner->getPath();
        if (ownerPath.isEmpty())
            OV_THROW_L(s_rslog, OvRefVectorException(L"ref vector owner path is invalid"));
        // Both are created when absent, so a vector can be resolved before its owner object has
        // reached the result set.
        entry = impl->findEntry(ownerPath, true);
        data = impl->findRefVector(*entry, vector.m_name, true);
        vector.m_resultSet = set;
        vector.m_ownerPath = ownerPath;
        vector.m_entry = entry;
        vector.m_vector = data;
        // Set last, so an exception further up leaves the vector unresolved and the next operation
        // starts over.
        vector.m_resolved = true;
    }

    void unlock() { m_held.release(); }
    Members& members() { return data->members; }
    // Where an iterator's remembered key lands now.
    Pos position(const OvRefVectorIterator& it)
    {
        if (it.m_atEnd)
            return members().end();
        // If the remembered member has left the vector or changed its rank, this lands on the next
        // key in order, or on the end.
        return members().lower_bound(OvRsMemberKey{it.m_rank, it.m_path});
    }

    OvRsImpl* impl = nullptr;
    std::shared_ptr<OvRsObject> entry;
    std::shared_ptr<OvRsRefVector> data;

private:
    struct Held {
        ACE_Recursive_Thread_Mutex* mutex = nullptr;
        void acquire(ACE_Recursive_Thread_Mutex& m)
        {
            m.acquire();
            mutex = &m;
        }
        void release()
        {
            // Null after a release, so an explicit unlock() is not followed by a second release in
            // the destructor.
            if (mutex) {
                mutex->release();
                mutex = nullptr;
            }
        }
        ~Held() { release(); }
    } m_held;
};

namespace {

// Writes a map position into an iterator's fields, the reverse of Access::position. At the end
// only the atEnd flag counts, because position tests it first.
void setKey(Members& members, Pos p, bool& atEnd, uint32_t& rank, OvPath& path)
{
    atEnd = p == members.end();
    rank = atEnd ? 0 : p->first.rank;
    path = atEnd ? OvPath() : p->first.path;
}

// Saves each changed path once, after the lock is released.
void saveChanged(OvResultSet* set, const std::vector<OvPath>& paths, bool wait)
{
    std::set<OvPath> done;
    for (const OvPath& path : paths) {
        if (!done.insert(path).second)
            continue;
        // Copied at this point, so the record carries whatever state the object has now. An object
        // that left the set in the meantime gives null and is skipped.
        std::unique_ptr<OvRecord> record = set->getRecordCopy(path);
        if (!record)
            continue;
        if (wait)
            set->saveRecord(*record, nullptr, 0);
        else
            set->saveRecordAsync(*record);
    }
}

// Must run while the lock is held: once it is released the set may drop the objects, while the
// paths stay usable.
std::vector<OvPath> pathsOf(const std::vector<OvDatastoreObject*>& objects)
{
    std::vector<OvPath> paths;
    for (const OvDatastoreObject* object : objects)
        paths.push_back(object->getPath());
    return paths;
}

} // namespace

OvRefVector::OvRefVector(OvCollection* owner, const OvString& name) : m_owner(owner), m_name(name) {}

OvRefVector::~OvRefVector() = default;

void OvRefVector::markLoaded()
{
    Access a(*this);
    if (a.data->loaded)
        return;
    // The flag comes first because replayRefVector does nothing for a vector that is not loaded.
    // Members may have gathered in the map before this; the loop reports them, one full pass per
    // phase.
    a.data->loaded = true;
    for (int kind = OvRsCallbackArgs::PRE_REF_VECTOR_CHANGE; kind <= OvRsCallbackArgs::POST_REF_VECTOR_CHANGE; ++kind)
        a.impl->replayRefVector(*a.data, OvResultSetListener::CHANGE_ADDED, kind);
}

bool OvRefVector::isLoaded()
{
    // Access would throw for an owner without a result set; here that simply counts as not loaded.
    if (!m_resolved && !m_owner->getResultSet())
        return false;
    Access a(*this);
    return a.data->loaded;
}

size_t OvRefVector::size()
{
    Access a(*this);
    return a.members().size();
}

std::unique_ptr<OvRefVectorIterator> OvRefVector::begin()
{
    Access a(*this);
    auto it = std::make_unique<OvRefVectorIterator>();
    it->m_vector = this;
    // For an empty vector begin() is the map's end, so the iterator equals the one from end().
    setKey(a.members(), a.members().begin(), it->m_atEnd, it->m_rank, it->m_path);
    return it;
}

std::unique_ptr<OvRefVectorIterator> OvRefVector::end()
{
    Access a(*this);
    auto it = std::make_unique<OvRefVectorIterator>();
    // No key is written: the iterator's initial state is what stands for the end, and find returns
    // the same state when it has no match.
    it->m_vector = this;
    return it;
}

std::unique_ptr<OvRefVectorIterator> OvRefVector::find(const OvDatastoreObject* member)
{
    const OvPath path = member ? OvPath(member->getPath()) : OvPath();
    Access a(*this);
    auto it = std::make_unique<OvRefVectorIterator>();
    it->m_vector = this;
    // The object passed in serves only for its path. The membership, and with it the rank, is read
    // from the object the set holds under that path.
    OvDatastoreObject* held = path.isEmpty() ? nullptr : a.impl->getObject(path);
    if (!held) {
        OV_LOG(s_plog, 5, L"find called with object that is not in the result set");
        return it;
    }
    const OvRefVectorMembership* membership = held->findMembership(m_ownerPath, m_name, false);
    if (!membership)
        return it;
    const Pos p = a.members().lower_bound(OvRsMemberKey{membership->getRank(), path});
    setKey(a.members(), p, it->m_atEnd, it->m_rank, it->m_path);
    return it;
}

void OvRefVector::pushBack(const OvDatastoreObject* member)
{
    // Goes through insert with the end position, so the new member ranks after the present last
    // one, and the save is waited for.
    std::unique_ptr<OvRefVectorIterator> position = end();
    insert(*position, member ? OvPath(member->getPath()) : OvPath(), true);
}

void OvRefVector::insert(const OvRefVectorIterator& position, const OvPath& memberPath, bool wait)
{
    std::vector<OvDatastoreObject*> changed;
    {
        Access a(*this);
        if (!a.data->loaded)
            OV_THROW_L(s_rslog, OvRefVectorException(L"ref vector is not opened"));
        const OvRefVectorIterator pos(position);
        std::shared_ptr<OvRsObject> memberEntry = a.impl->findEntry(memberPath, true);
        if (memberPath.isEmpty() || !memberEntry->object) {
            OV_LOG(s_plog, 5, L"insert called with object that is not in the result set");
            return;
        }
        OvDatastoreObject* held = memberEntry->object.get();
        Members& members = a.members();
        // A member inserted again moves: its old place must not stay behind
        // as a second key for the same object.
        for (auto it = members.begin(); it != members.end();) {
            if (it->first.path == memberPath)
                it = members.erase(it);
            else
                ++it;
        }
        // Looked up only after the old key is gone. A position that named the moved member itself
        // therefore lands on the member that followed it.
        Pos p = a.position(pos);
        Ranker ranker(members, m_ownerPath, m_name, changed);
        const std::pair<uint32_t, uint32_t> range = ranker.reserve(p, 1);
        const uint32_t gap = range.second - range.first;
        // Between ranks 100 and 200 the gap is 100 and the new rank is 150. The gap is at least 2
        // after reserve, so the middle lies strictly inside it. In wide gaps kRankSpacing has to
        // stay below kMidpointLimit, or the rank could reach the upper neighbour.
        const uint32_t rank = gap < kMidpointLimit ? range.first + gap / 2 : range.first + kRankSpacing;
        members[OvRsMemberKey{rank, memberPath}] = held;
        held->addMembership(m_ownerPath, m_name, rank, false);
        // With the new rank recorded in the entry, updateMemberships finds no difference when an
        // update arrives that carries the same rank.
        memberEntry->memberships[OvRefVectorMembership::makeKey(m_ownerPath, m_name, false)] =
            OvRefVectorMembership(m_ownerPath, m_name, rank);
        OV_LOG(s_plog, 8, L"new rank is " << rank);
        changed.push_back(held);
        // Holds the inserted member as well as those re-ranked by reserve, since their stored
        // ranks changed too.
        const std::vector<OvPath> paths = pathsOf(changed);
        OvResultSet* set = a.impl->getOwner();
        a.unlock();
        saveChanged(set, paths, wait);
    }
}

void OvRefVector::erase(const OvRefVectorIterator& it, bool wait)
{
    Access a(*this);
    if (!a.data->loaded)
        OV_THROW_L(s_rslog, OvRefVectorException(L"ref vector is not opened"));
    const Pos p = a.position(it);
    if (p == a.members().end()) {
        OV_LOG(s_plog, 5, L"attempt to erase end");
        return;
    }
    OvDatastoreObject* object = p->second;
    // Copied before the erase, which destroys the key that p refers to.
    const OvPath path = p->first.path;
    // The memberships kept in the member's entry are not touched here. updateMemberships therefore
    // still knows the old one and reports CHANGE_REMOVED when an update without it arrives.
    object->removeMembership(m_name, m_ownerPath);
    a.members().erase(p);
    OvResultSet* set = a.impl->getOwner();
    a.unlock();
    saveChanged(set, {path}, wait);
}

// --- iterators

namespace {
[[noreturn]] void throwInvalid() { OV_THROW_L(s_rslog, OvRefVectorException(L"The iterator is invalid")); }
} // namespace

std::unique_ptr<OvRefVectorIterator> OvRefVectorIterator::create() { return std::make_unique<OvRefVectorIterator>(); }

std::unique_ptr<OvRefVectorIterator> OvRefVectorIterator::clone() const
{
    return std::make_unique<OvRefVectorIterator>(*this);
}

// The pointer belongs to the result set and is null at the end. The lock is released on return, so
// it does not protect the object afterwards.
OvDatastoreObject* OvRefVectorIterator::operator*() const
{
    if (!m_vector)
        throwInvalid();
    OvRefVector::Access a(*m_vector);
    const Pos p = a.position(*this);
    return p == a.members().end() ? nullptr : p->second;
}

OvRefVectorIterator OvRefVectorIterator::operator++(int)
{
    if (!m_vector)
        throwInvalid();
    OvRefVector::Access a(*m_vector);
    const OvRefVectorIterator before(*this);
    Pos p = a.position(*this);
    // At the end the iterator stays where it is, so repeated increments do no harm.
    if (p != a.members().end())
        ++p;
    setKey(a.members(), p, m_atEnd, m_rank, m_path);
    return before;
}

OvRefVectorIterator OvRefVectorIterator::operator--(int)
{
    if (!m_vector)
        throwInvalid();
    OvRefVector::Access a(*m_vector);
    const OvRefVectorIterator before(*this);
    Pos p = a.position(*this);
    // Stepping back from the end gives the last member; at the first member the iterator stays
    // put.
    if (p != a.members().begin())
        --p;
    setKey(a.members(), p, m_atEnd, m_rank, m_path);
    return before;
}

int OvRefVectorIterator::compare(const OvRefVectorIterator& other) const
{
    if (!m_vector || !other.m_vector)
        throwInvalid();
    // Iterators of different vectors only count as unequal: the answer is 1 whichever side asks,
    // so it gives no order between them.
    if (m_vector != other.m_vector)
        return 1;
    OvRefVector::Access a(*m_vector);
    // Both keys are resolved before they are compared, so two different remembered keys that land
    // on the same member are equal. The end sorts after the members.
    const Pos mine = a.position(*this);
    const Pos theirs = a.position(other);
    if (mine == theirs)
        return 0;
    if (mine == a.members().end())
        return 1;
    if (theirs == a.members().end())
        return -1;
    return mine->first < theirs->first ? -1 : 1;
}
