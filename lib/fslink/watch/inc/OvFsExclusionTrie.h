// Which parts of one monitored volume are synced: the sync roots on the
// volume are marked included, the folders excluded below them excluded. It
// answers whether a change event concerns a synced path, follows the user's
// deletes and moves of marked folders, and hands out the exclusion sets that
// enumerations below a root use. Paths are relative to the volume key,
// upper-cased, '/'-separated, compared exactly; one trailing separator is
// ignored. Owned by its monitored volume.
//
// Every operation holds the trie's recursive mutex for its whole run; the
// monitor's read lane (acceptEvent) and the fs thread (root operations) meet
// here. Lock order: this mutex before the scanner's lock and the
// consolidator's mutex, which the notifier takes to stop an excluded folder.
// An add for a folder included again is dispatched after the mutex is
// released, so that the engine's handling never runs inside it.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvPathTrie.h"
#include "OvString.h"

class OvAuditDump;
class OvFsExclusionNotifier;
class OvFsLocalExclusionSet;
class OvLogger;
struct OvFsEvent;

class OvFsExclusionTrie {
public:
    // The state a key holds.
    static constexpr int kUnset = -1;  // no state: the path only leads to longer keys
    static constexpr int kExcluded = 0;
    static constexpr int kIncluded = 1;  // a sync root

    // "unset", "excluded", "included"; any other value is "invalid" (and
    // logged as an error, since it is never stored).
    static const wchar_t* maskStateName(int state);

    explicit OvFsExclusionTrie(std::unique_ptr<OvFsExclusionNotifier> notifier);
    ~OvFsExclusionTrie();
    OvFsExclusionTrie(const OvFsExclusionTrie&) = delete;
    OvFsExclusionTrie& operator=(const OvFsExclusionTrie&) = delete;

    // Marks root included and each of excluded (relative to root) excluded,
    // unless a folder on its way below root is marked already. Keys below
    // root other than these stay as they are.
    void addRoot(const OvString& root, const std::vector<OvString>& excluded);
    // Makes excluded the root's exclusions: new ones are marked and stopped,
    // those no longer listed unmarked and announced as adds. Nested roots
    // are never excluded. Nothing when root is not a marked root.
    void updateExclusions(const OvString& root, const std::vector<OvString>& excluded);
    // Unmarks root and the exclusions below it; nested roots stay. A root
    // that lies inside another root stays marked excluded, out of the
    // enclosing root's sync.
    void removeRoot(const OvString& root);
    // Whether event (relative paths) concerns a synced path; parts that do
    // not are removed (a move out of the synced area becomes a delete, into
    // it an add). A delete or move of a marked folder, or of one holding
    // marks, takes the marks along and is accepted whole.
    bool acceptEvent(OvFsEvent& event);
    // True unless the deepest marked folder at or above path is a root.
    bool isExcluded(const OvString& path);
    // Marks path excluded unless it is marked already.
    void excludePath(const OvString& path);
    // The nested roots and excluded folders below root, as a set of full
    // paths under volumeKey; empty when there are none.
    std::unique_ptr<OvFsLocalExclusionSet> buildExclusionSet(const OvString& root, const OvString& volumeKey);
    // No key is marked any more: the volume may go.
    bool empty() const;

    // Element "exclusion_trie" with a "dir" (path, state name) per marked key.
    void dump(OvAuditDump& dump) const;
    // The trie's text dump, states as numbers.
    void dumpText(std::wostream& out) const;

private:
    using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
    using Keys = std::vector<std::pair<OvString, int>>;

    static const wchar_t* stateName(const int* state);
    // The marked keys below root (relative to it), none below another one.
    Keys markedBelow(const OvString& root) const;
    // False (with the failure logged) unless root is a marked root.
    bool checkRoot(const OvString& root, const wchar_t* failure) const;
    void logTrie(const OvString& title) const;
    void excludeBelow(const OvString& root, const OvString& folder);

    static OvLogger* s_plog;

    mutable ACE_Recursive_Thread_Mutex m_mutex;  // guards m_trie
    OvPathTrie<int> m_trie;
    std::unique_ptr<OvFsExclusionNotifier> m_notifier;
};
