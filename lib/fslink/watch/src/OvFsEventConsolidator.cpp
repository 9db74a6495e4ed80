/*
 * Holds file system events back for a short, adaptive time and merges those that belong together
 * before they are dispatched. The queue runs from the newest event at the front to the oldest at
 * the back. A new event walks from the front towards the back, and a table of pair rules, picked
 * by the two operations, decides at each queued event whether to step on, merge, drop or stop. One
 * delayed task at a time takes settled events off the back, filters them and dispatches them with
 * the mutex released. The queue, hold time, temp filter, schedule flag and status share one
 * recursive mutex.
 */
#include "OvFsEventConsolidator.h"

#include <algorithm>
#include <utility>

#include <ace/Guard_T.h>
#include <ace/Time_Value.h>

#include "OvAuditDump.h"
#include "OvFsEvent.h"
#include "OvFsWatcherListener.h"
#include "OvFsEventDispatcher.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvTaskGroup.h"
#include "OvTimeUtil.h"

OvLogger* OvFsEventConsolidator::s_plog = ovGetLogger(L"fs.event.consolidator");

namespace {

using ConsolidatorGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Rule actions.
constexpr int kNextOlder = 0x01;
// Erases the queued event and leaves the walk at the next older one.
constexpr int kRemoveQueued = 0x02;
// Moves the new event into the queue, which leaves the walk without one; it therefore has to come
// with kStop, as does kDeleteNew.
constexpr int kInsertNew = 0x04;
constexpr int kDeleteNew = 0x08;
constexpr int kStop = 0x10;
// The step is left out of the count that ends a long walk.
constexpr int kUncounted = 0x20;

constexpr int kNoRule = kNextOlder;                            // 1
// The new event has taken over what mattered of the queued one and goes on to meet older events,
// perhaps as another operation.
constexpr int kMergedIntoNew = kRemoveQueued;                  // 2
// The new event depends on the queued one, or the other way round, so their order must stay: it is
// put in front and meets nothing older.
constexpr int kStopPattern = kInsertNew | kStop;               // 20
constexpr int kReplaceQueued = kRemoveQueued | kInsertNew | kStop;  // 22
// The queued event keeps its place in the queue and the new one is dropped; the rules that return
// this refresh the queued time first, so that the wait starts again.
constexpr int kQueuedAbsorbs = kDeleteNew | kStop;             // 24
constexpr int kBothVanish = kRemoveQueued | kDeleteNew | kStop;     // 26
// The rule has erased the queued event and moved the new one away, so applyRules must touch
// neither its position nor its event afterwards.
constexpr int kPlacedByRule = kStop;                           // 16

// How b relates to a: 0 same, 1 b below a, 2 a below b, 3 unrelated. Event
// paths are upper-cased when the change records are parsed, so the exact
// comparison gives what the case-folding one would, without folding every
// character in each of up to 12 comparisons per new event.
int consolidatorRelation(const OvString& a, const OvString& b)
{
    // The rules pass the queued event's path as a and the new event's as b. With a = /R/A and b =
    // /R/A/F the answer is kSecondBelowFirst: the new event lies inside the queued one's folder.
    if (a == b)
        return kPathsEqual;
    if (isPathPrefix(b, a, L'/', true))
        return kSecondBelowFirst;
    if (isPathPrefix(a, b, L'/', true))
        return kFirstBelowSecond;
    return kPathsUnrelated;
}

OvString consolidatorFileName(const OvString& path)
{
    OvString name;
    getFileName(path, name);
    return name;
}

OvString consolidatorTimeText(int64_t millis)
{
    return formatTime(millis / 1000, "%m/%d/%y %H:%M:%S");
}

// The rules use this to change an operation, which sits in the two low bits: edit 0, delete 1, add
// 2, move 3. Clearing 1 turns a move into an add, clearing 2 turns it into a delete, and clearing
// 3 leaves an edit; the detail bits above stay.
uint8_t withoutBits(uint8_t flags, unsigned bits)
{
    return static_cast<uint8_t>(flags & ~bits);
}

} // namespace

// The rule for a queued event Q (at queued) and a new event E. Each returns
// its action set; the three-event rules take E and Q and place both.
struct OvFsEventConsolidator::Rules {
    using Position = Queue::iterator;
    using NewEvent = std::unique_ptr<OvFsEvent>;

    static void note(const wchar_t* text) { OV_LOG(s_plog, 8, text); }

    static int editEdit(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        if (consolidatorRelation(q.dst, e->dst) != kPathsEqual)
            return kNoRule;
        note(L"Applying rule [Edit X + Edit X = Edit X]");
        // Keeps the detail bits of both edits. The new event's later time stands, so a file
        // written again and again restarts its wait with each write.
        e->flags |= q.flags;
        return kReplaceQueued;
    }

    static int editDelete(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->src)) {
        case kPathsEqual:
            note(L"Applying rule [Edit X + Delete X = Delete X]");
            // An edit has operation bits 0, so this adds only its detail bits and the event stays
            // a delete.
            e->flags |= q.flags;
            return kMergedIntoNew;
        case kSecondBelowFirst:
            note(L"Found stop pattern [Edit X + Delete X/Y]");
            return kStopPattern;
        case kFirstBelowSecond:
            note(L"Applying rule [Edit X/Y + Delete X = Delete X]");
            return kMergedIntoNew;
        default:
            return kNoRule;
        }
    }

    // An add is not joined with an earlier edit whatever their paths; it steps on to older events.
    static int editAdd(OvFsEventConsolidator&, Position&, NewEvent&) { return kNoRule; }

    static int editMove(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->src)) {
        case kPathsEqual:
            note(L"Applying rule [Edit X + Move X Y = Move+Edit X Y]");
            // The edit travels with the move as detail bits, so the dispatch still learns that the
            // contents changed under the old name.
            e->flags |= q.flags;
            return kReplaceQueued;
        case kSecondBelowFirst:
            note(L"No rule for [Edit X + Move X/Y Z]");
            return kNoRule;
        case kFirstBelowSecond:
            note(L"Found stop pattern [Edit X/Y + Move X Z]");
            return kStopPattern;
        default:
            return kNoRule;
        }
    }

    static int deleteEdit(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.src, e->dst)) {
        case kPathsEqual:
            // Both have to stay, in this order: merging them would lose either the removal or the
            // new state of X.
            note(L"Found stop pattern [Delete X + Edit X]");
            return kStopPattern;
        case kSecondBelowFirst:
            note(L"Found stop pattern [Delete X + Edit X/Y]");
            return kStopPattern;
        default:
            return kNoRule;
        }
    }

    static int deleteDelete(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.src, e->src)) {
        case kPathsEqual:
            note(L"Applying rule [Delete X + Delete X = Delete X]");
            e->flags |= q.flags;
            return kReplaceQueued;
        case kSecondBelowFirst:
            note(L"Applying rule [Delete X + Delete X/Y = Delete X]");
            // The queued delete covers the one inside it. The new time makes it wait until the
            // deletes below it have settled as well.
            q.time = e->time;
            return kQueuedAbsorbs;
        case kFirstBelowSecond:
            // A folder's delete swallows the deletes inside it however many
            // there are, so these steps do not count towards the limit.
            note(L"Applying rule [Delete X/Y + Delete X = Delete X]");
            return kMergedIntoNew | kUncounted;
        default:
            return kNoRule;
        }
    }

    static int deleteAdd(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        // Only an exact match counts as the same entry coming back; the operation bits 1 | 2 = 3
        // are cut back to 2, an add. replacesEntry records that another entry stood at X before,
        // which addDelete and addMove ask about later.
        if (q.src == e->dst) {
            note(L"Applying rule [Delete X + Add X = Add+Edit X]");
            e->flags = withoutBits(q.flags | e->flags, 1) | OvFsEvent::kData;
            e->replacesEntry = true;
            return kMergedIntoNew;
        }
        // A file that vanishes in one folder and appears under the same name in another is taken
        // as moved. With P/F deleted and Q/F added the bits give 1 | 2 = 3, a move, and src
        // becomes P/F. kData is set because equal names do not prove equal contents.
        if (consolidatorFileName(q.src) == consolidatorFileName(e->dst)) {
            note(L"Applying rule [Delete P/X + Add Q/X = Move+Edit P/X Q/X]");
            e->flags |= q.flags | OvFsEvent::kData;
            e->src = q.src;
            return kMergedIntoNew;
        }
        return kNoRule;
    }

    static int deleteMove(OvFsEventConsolidator& self, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        if (q.src != e->dst)
            return kNoRule;
        note(L"Applying rule [Delete X + Move Y X = Edit X + Delete Y]");
        // Example: with Delete X queued and Move Y X arriving, the swap leaves the queued event as
        // Delete Y and the new one as an edit of X, (1 | 3) without 3 = 0, plus kData. Both carry
        // the later time.
        q.time = e->time;
        std::swap(q.src, e->src);
        e->flags = withoutBits(q.flags | e->flags, 3) | OvFsEvent::kData;
        NewEvent deleted = std::move(*queued);
        // The queued event is taken out of the list before the rules run again. The edit starts
        // behind it, since the newer events have been passed already; the delete starts at the
        // front and so lands as the newest.
        Position after = self.m_queue.erase(queued);
        self.applyRules(std::move(e), after);
        self.applyRules(std::move(deleted), self.m_queue.begin());
        return kPlacedByRule;
    }

    static int addEdit(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->dst)) {
        case kPathsEqual:
            note(L"Applying rule [Add X + Edit X = Add X]");
            e->flags |= q.flags;
            // The edit becomes an add through q's operation bit, 0 | 2 = 2, and has to inherit the
            // mark that X replaced something, or a later move of X would fold and lose the old
            // entry's delete.
            e->replacesEntry = q.replacesEntry;
            return kReplaceQueued;
        case kSecondBelowFirst:
            note(L"Applying rule [Add X + Edit X/Y = Add X]");
            q.time = e->time;
            return kQueuedAbsorbs;
        default:
            return kNoRule;
        }
    }

    static int addDelete(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->src)) {
        case kPathsEqual:
            // The delete stands even for an entry that came and went while
            // the events waited: something may have recorded the entry
            // meanwhile (a scan that listed its folder, or the dispatch of
            // an earlier event that found it at its name), and only the
            // delete takes that record away. Without a record it costs the
            // dispatch one look-up.
            if (q.replacesEntry)
                note(L"Applying rule [Delete X + Add X + Delete X = Delete X]");
            else
                note(L"Applying rule [Add X + Delete X = Delete X]");
            // The add's operation bit must not come along: 1 | 2 would make the delete a move.
            e->flags |= withoutBits(q.flags, OvFsEvent::kOperationMask);
            return kMergedIntoNew;
        case kSecondBelowFirst:
            note(L"Applying rule [Add X + Delete X/Y = Add X]");
            q.time = e->time;
            return kQueuedAbsorbs;
        case kFirstBelowSecond:
            note(L"Applying rule [Add X/Y + Delete X = Delete X]");
            return kMergedIntoNew;
        default:
            return kNoRule;
        }
    }

    static int addAdd(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->dst)) {
        case kPathsEqual:
            note(L"Applying rule [Add X + Add X = Add X]");
            e->flags |= q.flags;
            // Either add may carry the mark, and one is enough: the entry recorded before them
            // still has to be accounted for.
            e->replacesEntry = e->replacesEntry || q.replacesEntry;
            return kReplaceQueued;
        case kSecondBelowFirst:
            // The folder's add waits until the last add inside it has settled.
            note(L"Applying rule [Add X + Add X/Y = Add X]");
            q.time = e->time;
            return kQueuedAbsorbs;
        case kFirstBelowSecond:
            note(L"Applying rule [Add X/Y + Add X = Add X]");
            // The folder's add covers the entry added inside it earlier, and takes its place at
            // the front of the queue.
            return kReplaceQueued;
        default:
            return kNoRule;
        }
    }

    static int addMove(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->src)) {
        case kPathsEqual:
            if (q.replacesEntry) {
                // Folding would lose the delete of the entry that was at X.
                note(L"Found stop pattern [Delete X + Add X + Move X Y]");
                return kStopPattern;
            }
            // A move, not an add of Y: an entry recorded at X meanwhile
            // (see addDelete) follows to Y; without a record the move is
            // taken as an add of Y.
            note(L"Applying rule [Add X + Move X Y = Move X Y]");
            e->flags |= withoutBits(q.flags, OvFsEvent::kOperationMask);
            return kMergedIntoNew;
        case kSecondBelowFirst:
            note(L"Applying rule [Add X + Move X/Y Z = Add X + Add Z]");
            // A move (3) becomes an add (2) of Z: the source lies in a folder whose own add has
            // not been dispatched yet. src stays filled, but the operation no longer names it.
            e->flags = withoutBits(e->flags, 1);
            return kStopPattern;
        case kFirstBelowSecond:
            note(L"Found stop pattern [Add X/Y + Move X Z]");
            return kStopPattern;
        default:
            break;
        }
        // The source has nothing to do with the added path, so the destination is compared as
        // well.
        switch (consolidatorRelation(q.dst, e->dst)) {
        case kPathsEqual:
            note(L"Applying stop rule [Add X + Move Y X = Move Y X]: X already exists.");
            e->flags |= q.flags;
            return kReplaceQueued;
        case kSecondBelowFirst:
            note(L"Found stop pattern [Add X + Move Y X/Z]");
            return kStopPattern;
        case kFirstBelowSecond:
            OV_LOG(s_plog, 5, L"Found error pattern [Add X/Z + Move Y X]: X already exists.");
            return kStopPattern;
        default:
            return kNoRule;
        }
    }

    static int moveEdit(OvFsEventConsolidator&, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->dst)) {
        case kPathsEqual:
            note(L"Applying rule [Move X Y + Edit Y = Move+Edit X Y]");
            e->flags |= q.flags;
            // The edit turns into the move it follows, 0 | 3 = 3, and needs the source to be
            // complete. It then goes on to older events, where X may have a history of its own.
            e->src = q.src;
            return kMergedIntoNew;
        case kSecondBelowFirst:
            note(L"Found stop pattern [Move X Y + Edit Y/Z]");
            return kStopPattern;
        default:
            return kNoRule;
        }
    }

    static int moveDelete(OvFsEventConsolidator& self, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->src)) {
        case kPathsEqual:
            // Only a move directly before the delete may fold into it: an
            // event between them may depend on the moved entry.
            if (queued != self.m_queue.begin()) {
                note(L"Found stop pattern [Move X Y + ... + Delete Y]");
                return kStopPattern;
            }
            note(L"Applying rule [Move X Y + Delete Y = Delete X]");
            // (3 | 1) without 2 = 1: a delete, now of the name the entry had before the move. It
            // walks on, since an older event may concern X.
            e->flags = withoutBits(q.flags | e->flags, 2);
            e->src = q.src;
            return kMergedIntoNew;
        case kSecondBelowFirst:
            note(L"Found stop pattern [Move X Y + Delete Y/Z]");
            return kStopPattern;
        case kFirstBelowSecond:
            note(L"Found stop pattern [Move X Y/Z + Delete Y]");
            return kStopPattern;
        default:
            return kNoRule;
        }
    }

    static int moveAdd(OvFsEventConsolidator& self, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->dst)) {
        case kPathsEqual:
            note(L"Applying rule [Move X Y + Add Y = Move X Y]");
            e->flags |= q.flags;
            // The operation bits 2 | 3 = 3 make the add a move, which lacks its source until it is
            // copied here.
            e->src = q.src;
            return kReplaceQueued;
        case kSecondBelowFirst:
            note(L"Found stop pattern [Move X Y + Add Y/Z]");
            return kStopPattern;
        case kFirstBelowSecond:
            note(L"Found stop pattern [Move X Y/Z + Add Y]");
            return kStopPattern;
        default:
            break;
        }
        if (q.src != e->dst)
            return kNoRule;
        note(L"Applying rule [Move X Y + Add X = Edit X + Add Y]");
        // Example: with Move X Y queued and Add X arriving, X holds something new, so the add
        // becomes an edit of X with kData, and the queued move becomes an add of Y, 3 without 1 =
        // 2. The edit's operation bits are cleared first, so merging its flags into q brings over
        // detail bits only.
        e->flags = withoutBits(e->flags | q.flags, 3) | OvFsEvent::kData;
        q.time = e->time;
        q.flags = withoutBits(q.flags | e->flags | OvFsEvent::kData, 1);
        NewEvent added = std::move(*queued);
        Position after = self.m_queue.erase(queued);
        // The edit goes in before the add, so that X is dispatched ahead of Y unless a further
        // rule merges one of them. The edit meets only events older than the erased move.
        self.applyRules(std::move(e), after);
        self.applyRules(std::move(added), self.m_queue.begin());
        return kPlacedByRule;
    }

    static int moveMove(OvFsEventConsolidator& self, Position& queued, NewEvent& e)
    {
        OvFsEvent& q = **queued;
        switch (consolidatorRelation(q.dst, e->src)) {
        case kPathsEqual:
            // A chain A to B, B to C becomes A to C; the new event then walks on as a move from A.
            if (q.src != e->dst) {
                note(L"Applying rule [Move X Y + Move Y Z = Move X Z]");
                e->flags |= q.flags;
                e->src = q.src;
                return kMergedIntoNew;
            }
            // The entry is back at its old name. Detail bits gathered on the way mean that
            // something else changed and are kept as an edit of X; with none, both events can go.
            if (withoutBits(q.flags | e->flags, 3) != 0) {
                note(L"Applying rule [Move X Y + Move Y X = Edit X]");
                e->flags = withoutBits(q.flags | e->flags, 3);
                return kMergedIntoNew;
            }
            note(L"Applying rule [Move X Y + Move Y X = noop]");
            return kBothVanish;
        case kSecondBelowFirst:
            note(L"Found stop pattern [Move X Y + Move Y/Z U]");
            return kStopPattern;
        case kFirstBelowSecond:
            note(L"Found stop pattern [Move X Y/Z + Move Y U]");
            return kStopPattern;
        default:
            break;
        }
        if (q.src != e->dst)
            return kNoRule;
        note(L"Applying rule [Move X Z + Move Y X = Delete Y + Edit X + Add Z]");
        NewEvent deleted = std::make_unique<OvFsEvent>();
        deleted->flags = OvFsEvent::kDelete;
        // The new delete takes the source Y from the arriving move, which keeps only its
        // destination X. All three events then share the delete's time.
        std::swap(deleted->src, e->src);
        e->time = deleted->time;
        e->flags = withoutBits(e->flags, 3) | OvFsEvent::kData;
        q.time = deleted->time;
        q.flags = withoutBits(q.flags, 1);
        NewEvent added = std::move(*queued);
        Position after = self.m_queue.erase(queued);
        // Placed in the order Delete Y, Edit X, Add Z, each later one starting at the front; every
        // one of them may still merge with what it meets. The delete starts behind the erased
        // move, as the newer events were passed before.
        self.applyRules(std::move(deleted), after);
        self.applyRules(std::move(e), self.m_queue.begin());
        self.applyRules(std::move(added), self.m_queue.begin());
        return kPlacedByRule;
    }
};

// Indexed by (queued operation) * 4 + (new operation): edit, delete, add, move.
const OvFsEventConsolidator::RuleFunction OvFsEventConsolidator::s_rules[16] = {
    &Rules::editEdit,   &Rules::editDelete,   &Rules::editAdd,   &Rules::editMove,
    &Rules::deleteEdit, &Rules::deleteDelete, &Rules::deleteAdd, &Rules::deleteMove,
    &Rules::addEdit,    &Rules::addDelete,    &Rules::addAdd,    &Rules::addMove,
    &Rules::moveEdit,   &Rules::moveDelete,   &Rules::moveAdd,   &Rules::moveMove,
};

// listener may be null, in which case no bursts are announced; dispatcher is called without a
// check and must not be. Both are kept as plain pointers and have to outlive the queued tasks.
OvFsEventConsolidator::OvFsEventConsolidator(OvFsWatcherListener* listener, OvFsEventDispatcher* dispatcher,
                                             OvTaskManager* fsManager, LongPathFunction longPath)
    : m_listener(listener), m_dispatcher(dispatcher), m_longPath(std::move(longPath)),
      m_group(std::make_unique<OvTaskGroup>(fsManager, true, true))
{
    m_group->start();
}

// Events still waiting are freed with the queue and are not dispatched.
OvFsEventConsolidator::~OvFsEventConsolidator()
{
    // A dequeue task still queued must not run against this object: stop
    // cancels it (waiting for one that runs) before the group is let go.
    m_group->stop();
    m_group.release()->deleteWhenDone();
}

// Takes ownership of event, also when it is dropped for having no flags. The hold time is adapted
// before the rules run, so that the dequeue scheduled at the end already uses the new value.
void OvFsEventConsolidator::enqueue(OvFsEvent* event)
{
    std::unique_ptr<OvFsEvent> owned(event);
    if (!owned || owned->flags == 0)
        return;
    OV_LOG(s_plog, 7, L"unconsolidated event: " << owned->describe());
    ConsolidatorGuard guard(m_mutex);
    adaptThreshold();
    applyRules(std::move(owned), m_queue.begin());
    OV_LOG(s_plog, 8, L"queue: " << queueText());
    scheduleDequeue();
}

void OvFsEventConsolidator::adaptThreshold()
{
    const int64_t now = currentTimeMillis();
    const int64_t gap = now - m_lastEnqueue;
    m_lastEnqueue = now;
    // Fits the hold time to the traffic. At 400 ms, a gap of up to 400 adds a step, one of 401 to
    // 800 halves it to 200, and a longer one resets it to the minimum; growth and halving stop at
    // kMaxHoldMs and kMinHoldMs. A clock set back gives a negative gap, which counts as dense
    // traffic.
    if (gap <= m_holdTime) {
        if (m_holdTime < kMaxHoldMs)
            m_holdTime = std::min(m_holdTime + kHoldStepMs, kMaxHoldMs);
    } else if (gap <= 2 * m_holdTime) {
        if (m_holdTime > kMinHoldMs)
            m_holdTime = std::max(m_holdTime / 2, kMinHoldMs);
    } else {
        m_holdTime = kMinHoldMs;
    }
}

// Walks event from position towards older entries until a rule stops it, then places it at the
// front. The caller holds the mutex. Rules that split a pair call this again for each part.
void OvFsEventConsolidator::applyRules(std::unique_ptr<OvFsEvent> event, Queue::iterator position)
{
    int depth = 0;
    while (position != m_queue.end()) {
        OV_LOG(s_plog, 8, L"trying to apply a rule to (" << (*position)->describe() << L" + " << event->describe()
                                                         << L") at depth " << depth);
        // The table index is read afresh on each pass, because a merge may have changed the
        // operation. A queued delete (1) and a new add (2) give 1 * 4 + 2 = 6, deleteAdd; if that
        // makes the event a move, the next older entry is looked up with 3.
        const int actions = s_rules[(*position)->operation() * 4 + event->operation()](*this, position, event);
        if (actions & kNextOlder)
            ++position;
        if (actions & kRemoveQueued)
            position = m_queue.erase(position);
        if (actions & kInsertNew)
            m_queue.push_front(std::move(event));
        if (actions & kDeleteNew)
            event.reset();
        if (actions & kStop)
            return;
        // Bounds the work per event in a long queue. An event that runs out of steps is queued as
        // it is, merged with what it has met so far.
        if (!(actions & kUncounted) && ++depth >= kMaxCountedSteps)
            break;
    }
    // Reached by walking off the old end or out of steps; in both cases event is still owned here.
    m_queue.push_front(std::move(event));
}

// Makes sure that one dequeue task is pending while events wait; the caller holds the mutex. The
// delay is what the oldest event still lacks of the hold time: stamped 1000 with a hold time of
// 500, it gets 300 at 1200 and 0 at 1600.
void OvFsEventConsolidator::scheduleDequeue()
{
    if (m_scheduled) {
        publishStatus(false);
        return;
    }
    if (m_queue.empty()) {
        publishStatus(true);
        return;
    }
    // Never longer than the hold time: a clock set back would otherwise hold
    // the queue for as long as it went back.
    const int64_t delay =
        std::min(std::max<int64_t>(m_queue.back()->time + m_holdTime - currentTimeMillis(), 0), m_holdTime);
    // Stays set until dequeue has finished its round, so that events arriving in between do not
    // start a second task.
    m_scheduled = true;
    OV_LOG(s_plog, 8, L"scheduling dequeue with a delay of " << delay << L" msec");
    ACE_Time_Value due;
    due.msec(static_cast<long>(delay));
    m_group->addTask(new OvInvoke1Task<void (*)(OvFsEventConsolidator*), OvFsEventConsolidator*>(
        m_group.get(), due, 0, &OvFsEventConsolidator::dequeueTask, this));
    publishStatus(false);
}

void OvFsEventConsolidator::dequeueTask(OvFsEventConsolidator* self)
{
    self->dequeue();
}

// Sends the settled events, oldest first. Must be entered without the mutex held: it is recursive,
// and the release below gives up one level only.
void OvFsEventConsolidator::dequeue()
{
    ConsolidatorGuard guard(m_mutex);
    const int64_t now = currentTimeMillis();
    const int64_t cutoff = now - m_holdTime;
    // Events stamped after now were seen before the clock was set back; they
    // would wait for as long as it went back. They wait one hold time from now.
    if (!m_queue.empty() && m_queue.back()->time > now) {
        for (auto& event : m_queue)
            event->time = std::min(event->time, now);
    }
    // The adds sent one after another form a burst whose saves the engine
    // may make together; any other event ends it first (see
    // OvFsWatcherListener::beginBurst).
    bool inBurst = false;
    // The oldest event alone decides whether to go on. One whose time was refreshed by a rule
    // holds back those queued after it, which keeps the order. Filtered events count towards the
    // limit too, and what is left over goes to the next task.
    for (int sent = 0; sent < kEventsPerDequeue; ++sent) {
        if (m_queue.empty() || m_queue.back()->time > cutoff)
            break;
        // Taken out before the mutex is released, so that no rule can change or free the event
        // while it is dispatched.
        std::unique_ptr<OvFsEvent> oldest = std::move(m_queue.back());
        m_queue.pop_back();
        // match may strip parts and clear the flags, hence the copy for the log.
        const uint8_t flags = oldest->flags;
        if (m_tempFilter.match(*oldest)) {
            oldest->flags = flags;  // the log names the event as it was queued
            OV_LOG(s_plog, 8, L"filtering event matched in temp filter: " << oldest->describe());
            continue;
        }
        // Enqueues go on while the engine works on the event; the serial
        // group still dispatches one event at a time.
        guard.release();
        const bool add = oldest->operation() == OvFsEvent::kAdd;
        if (m_listener && inBurst != add) {
            if (add)
                m_listener->beginBurst();
            else
                m_listener->endBurst();
            inBurst = add;
        }
        OV_LOG(s_plog, 8, L"sending consolidated event: " << oldest->describe());
        m_dispatcher->dispatchEvent(m_listener, *oldest);
        // Freed before the mutex is taken again, to keep the locked stretch short.
        oldest.reset();
        guard.acquire();
    }
    if (inBurst) {
        // The listener may make its saves in endBurst, so enqueues are not kept waiting for it.
        guard.release();
        m_listener->endBurst();
        guard.acquire();
    }
    // Cleared only now, after the last stretch without the mutex; the call below then picks up
    // both the leftovers and the events that arrived meanwhile.
    m_scheduled = false;
    scheduleDequeue();
}

// Announces the folder of the newest waiting event, or an empty name once nothing waits. Updates
// for a filled queue are spaced by kStatusIntervalMs, while the one for an empty queue goes out at
// once, so that the last folder name does not linger.
void OvFsEventConsolidator::publishStatus(bool queueEmpty)
{
    if (!queueEmpty) {
        const int64_t now = currentTimeMillis();
        if (now < m_latestUpdate || now - m_latestUpdate < kStatusIntervalMs)
            return;
        m_latestUpdate = now;
    }
    // The queue can be empty although a task is scheduled, for instance after a move and its way
    // back have cancelled out.
    if (queueEmpty || m_queue.empty()) {
        m_status.clear();
    } else {
        const OvFsEvent& newest = *m_queue.front();
        OvString parent;
        OvString longForm;
        if (getParentPath(newest.hasDst() ? newest.dst : newest.src, parent)) {
            // m_longPath runs with the mutex held and must not wait for a thread that wants to
            // enqueue. Without it the parent is used as it stands. If it finds nothing, the
            // previous status is kept and published again.
            const bool found = m_longPath ? m_longPath(parent, longForm) : (longForm = parent, true);
            if (found) {
                OvString name;
                getFileName(longForm, name);
                if (name == m_status)
                    return;
                m_status = name;
            }
        }
    }
    auto* event = new OvFileSystemWatchEvent();
    event->setDir(m_status);
    OvPlatformEventManager::instance()->publish(event);
}

void OvFsEventConsolidator::addTempFilter(const OvString& folder)
{
    // Taken before waiting for the mutex, so that an event stamped during the wait counts as later
    // than the registration.
    const int64_t now = currentTimeMillis();
    ConsolidatorGuard guard(m_mutex);
    m_tempFilter.add(now, folder);
}

// Lists the events newest first. enqueue calls this with the mutex already held, which works
// because the mutex is recursive.
OvString OvFsEventConsolidator::queueText() const
{
    ConsolidatorGuard guard(m_mutex);
    OvString text;
    for (const auto& event : m_queue) {
        if (!text.empty())
            text += L"; ";
        text += event->describe();
    }
    return text;
}

// Writes the state under the mutex, so that its parts match one another. The queue element lists
// the newest event first, and the status element is left out until there has been a status to
// report.
void OvFsEventConsolidator::dump(OvAuditDump& dump) const
{
    ConsolidatorGuard guard(m_mutex);
    dump.beginElement(L"consolidator");
    dump.addAttribute(L"threshold", m_holdTime);
    // The attribute's name is what the support tools read, misspelt as it is.
    dump.addAttribute(L"last_enqeue", consolidatorTimeText(m_lastEnqueue));
    if (!m_scheduled)
        dump.addAttribute(L"scheduled", false);
    if (!m_queue.empty()) {
        dump.beginElement(L"queue");
        dump.addAttribute(L"size", static_cast<uint64_t>(m_queue.size()));
        for (const auto& event : m_queue)
            event->dump(dump);
        dump.endElement();
    }
    m_tempFilter.dump(dump);
    if (m_latestUpdate != 0 || !m_status.empty()) {
        dump.beginElement(L"status");
        dump.addAttribute(L"dir", m_status);
        dump.addAttribute(L"latest_update", consolidatorTimeText(m_latestUpdate));
        dump.endElement();
    }
    dump.endElement();
}

int64_t OvFsEventConsolidator::holdTime() const
{
    ConsolidatorGuard guard(m_mutex);
    return m_holdTime;
}

// An event being dispatched has left the queue and is not counted.
size_t OvFsEventConsolidator::queueSize() const
{
    ConsolidatorGuard guard(m_mutex);
    return m_queue.size();
}
