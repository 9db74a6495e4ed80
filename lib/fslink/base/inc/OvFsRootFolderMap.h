// The sync roots of this computer in both directions: root DsId -> local path
// and local path -> root DsId, so that the engine can find a root on disk and
// the root that holds a local path. Paths are the folded '/'-separated paths
// the roots manager gives; the map does not fold them itself.
//
// Owned by the roots manager. Every operation holds the map's recursive lock
// for its whole run, functors included, so a functor may call back into the
// map on the same thread. Lock order: this lock before the roots manager's
// pending-stops lock.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <ostream>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvDsId.h"
#include "OvPathTrie.h"
#include "OvString.h"

class OvAuditDump;
class OvFsLocalExclusionSet;
class OvLogger;

class OvFsRootFolderMap {
public:
    class RemoveFunctor {
    public:
        virtual ~RemoveFunctor() = default;
        virtual void operator()(const OvDsId& root, const OvString& rootPath) = 0;
    };
    class MoveFunctor {
    public:
        virtual ~MoveFunctor() = default;
        virtual void operator()(const OvDsId& root, const OvString& oldPath, const OvString& newPath) = 0;
    };
    class DescendantsFunctor {
    public:
        virtual ~DescendantsFunctor() = default;
        virtual void operator()(const OvDsId& root, const OvString& rootPath) = 0;
    };

    OvFsRootFolderMap() = default;
    OvFsRootFolderMap(const OvFsRootFolderMap&) = delete;
    OvFsRootFolderMap& operator=(const OvFsRootFolderMap&) = delete;

    // Maps root to path. A root already mapped elsewhere leaves its old path,
    // and a path that held another root drops that root, so that both
    // directions always agree.
    void insert(const OvString& path, const OvDsId& root);
    // False when root is not mapped.
    bool remove(const OvDsId& root);
    // Unmaps the root at path and every root below it, then calls functor for
    // each (in DsId order). False when there was none.
    bool removeRoots(const OvString& path, RemoveFunctor& functor);
    // Moves the root at from and every root below it to the same place under
    // to, calling functor for each before its entry changes. False when there
    // was none.
    bool moveRoots(const OvString& from, const OvString& to, MoveFunctor& functor);
    // Calls functor for the root at path, then for every root below it.
    void enumerateRoots(const OvString& path, DescendantsFunctor& functor);
    // The nearest root strictly above path.
    bool findEnclosingRoot(const OvString& path, OvDsId& root, OvString& rootPath);
    // Path is a root or lies inside one.
    bool isInsideRoot(const OvString& path);
    // The roots nested below path, as an exclusion set of full paths.
    std::unique_ptr<OvFsLocalExclusionSet> getExclusionSet(const OvString& path);
    // The outermost roots below path (roots nested in a listed one are not listed).
    void getRootPathsUnder(const OvString& path, std::list<OvString>& out);
    // The path of a root; false when it is not mapped.
    bool findPath(const OvDsId& root, OvString& path);
    // The path -> root direction as text lines (the trie dump).
    void dumpText(std::wostream& out);
    // Element "roots_map" into main: both directions ("map" by DsId, "trie"
    // in path order). Into dirs, the tree of every outermost root as found
    // on disk, read after the lock is released.
    void dump(OvAuditDump& main, OvAuditDump& dirs);

private:
    using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

    void logTrie();

    static OvLogger* s_plog;

    ACE_Recursive_Thread_Mutex m_lock;  // guards both members below
    std::map<OvDsId, OvString> m_index;
    // Values point at the DsId keys of m_index, which stay put while mapped.
    OvPathTrie<const OvDsId*> m_trie;
};
