/*
 * Maps sync roots to their folders in both directions: m_index gives the path for a root, and
 * m_trie answers path questions such as which root encloses a folder. The trie holds pointers to
 * the keys stored inside m_index, so an index entry may go only together with its trie node, under
 * one hold of m_lock. insert, remove, removeRoots and moveRoots change both structures before
 * releasing the lock. Bulk operations first copy the affected roots through enumerateRoots, then
 * work on the copies.
 */
#include "OvFsRootFolderMap.h"

#include <sstream>
#include <vector>

#include "OvAuditDump.h"
#include "OvDirAuditDump.h"
#include "OvFsFileStat.h"
#include "OvFsLocalExclusionSet.h"
#include "OvLog.h"

OvLogger* OvFsRootFolderMap::s_plog = ovGetLogger(L"fs.sync.root.map");

namespace {

// Drops one trailing separator, so that "/a/" and "/a" name the same key; "/" becomes the empty
// string.
OvString rootMapTrimmed(const OvString& path)
{
    if (!path.empty() && path.back() == OvPathTrie<int>::kSeparator)
        return path.substr(0, path.size() - 1);
    return path;
}

void printRootMapValue(std::wostream& out, const OvDsId* const& root)
{
    out << root->getPath();
}

} // namespace

// Takes no lock itself: callers here already hold m_lock. The level check comes first so that the
// trie is not rendered to text for nothing.
void OvFsRootFolderMap::logTrie()
{
    if (!OV_LOG_ENABLED(s_plog, 8))
        return;
    std::wostringstream text;
    m_trie.dump(text, printRootMapValue);
    OV_LOG(s_plog, 8, L"trie:" << text.str());
}

void OvFsRootFolderMap::insert(const OvString& path, const OvDsId& root)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"inserting " << root.getPath() << L", \"" << path << L"\"");
    const OvString key = rootMapTrimmed(path);
    // Another root at this path loses it: the trie can name only one.
    if (const OvDsId* const* other = m_trie.find(key)) {
        // Inserting the same root again at its own path must keep its entry. For a different root,
        // the erase leaves the trie's pointer stale until the insert below at the same key.
        if (!(**other == root))
            m_index.erase(**other);
    }
    auto it = m_index.find(root);
    if (it == m_index.end()) {
        it = m_index.emplace(root, key).first;
    } else if (it->second != key) {
        // Left in the trie, the old path would still resolve to this root.
        m_trie.remove(it->second);
        it->second = key;
    }
    // The trie gets the address of the key inside the index entry, not of the caller's root, which
    // may not outlive the call.
    m_trie.insert(key, &it->first);
    logTrie();
}

bool OvFsRootFolderMap::remove(const OvDsId& root)
{
    Guard guard(m_lock);
    auto it = m_index.find(root);
    if (it == m_index.end()) {
        OV_LOG(s_plog, 8, L"can't remove " << root.getPath() << L": not in map");
        return false;
    }
    OV_LOG(s_plog, 8, L"removing " << root.getPath() << L", \"" << it->second << L"\"");
    // The trie goes first: its node points into the index entry, and the path to remove is read
    // from that entry.
    m_trie.remove(it->second);
    m_index.erase(it);
    logTrie();
    return true;
}

namespace {

// Collects the roots enumerateRoots yields.
class RootMapCollector : public OvFsRootFolderMap::DescendantsFunctor {
public:
    void operator()(const OvDsId& root, const OvString& rootPath) override { roots.emplace(root, rootPath); }
    std::map<OvDsId, OvString> roots;
};

} // namespace

// Reports the root at path itself first, if there is one, then those the trie walk yields below
// it. The functor runs with m_lock held.
void OvFsRootFolderMap::enumerateRoots(const OvString& path, DescendantsFunctor& functor)
{
    Guard guard(m_lock);
    // Copied first: the functor may change the map.
    std::vector<std::pair<OvDsId, OvString>> found;
    auto collect = [&](const OvDsId* root) {
        auto it = m_index.find(*root);
        if (it != m_index.end())
            found.emplace_back(it->first, it->second);
    };
    if (const OvDsId* const* root = m_trie.find(path))
        collect(*root);
    for (auto it = m_trie.iterate(path); !it.atEnd(); it.next())
        collect(it.value());
    for (const auto& entry : found)
        functor(entry.first, entry.second);
}

bool OvFsRootFolderMap::removeRoots(const OvString& path, RemoveFunctor& functor)
{
    // enumerateRoots takes m_lock again on this thread, so the lock has to be recursive; moveRoots
    // relies on the same.
    Guard guard(m_lock);
    RootMapCollector collector;
    enumerateRoots(path, collector);
    for (const auto& entry : collector.roots) {
        OV_LOG(s_plog, 8, L"removing root " << entry.first.getPath() << L" at \"" << entry.second << L"\"");
        m_index.erase(entry.first);
    }
    if (collector.roots.empty()) {
        OV_LOG(s_plog, 8, L"no root to remove from \"" << path << L"\"");
        return false;
    }
    // Drops in one step the nodes whose index entries were just erased; until then their pointers
    // must not be followed.
    m_trie.removeSubtree(path);
    logTrie();
    // Runs after both structures are updated but still under the lock, so a functor that queries
    // the map no longer finds these roots.
    for (const auto& entry : collector.roots)
        functor(entry.first, entry.second);
    return true;
}

bool OvFsRootFolderMap::moveRoots(const OvString& from, const OvString& to, MoveFunctor& functor)
{
    Guard guard(m_lock);
    const OvString source = rootMapTrimmed(from);
    const OvString target = rootMapTrimmed(to);
    RootMapCollector collector;
    enumerateRoots(source, collector);
    for (const auto& entry : collector.roots) {
        // Swaps the prefix: moving "/a/b" to "/x" turns a root at "/a/b/c" into "/x" + "/c". A
        // root at the source itself has an empty rest and lands on the target.
        const OvString newPath = target + entry.second.substr(source.size());
        OV_LOG(s_plog, 8, L"moving root " << entry.first.getPath() << L" to \"" << newPath
                                          << L"\" after folder moved in fs from \"" << from << L"\"");
        // Unlike in removeRoots, the functor runs before the change and still finds the old path
        // in the map. It may also drop the root, hence the fresh index lookup afterwards.
        functor(entry.first, entry.second, newPath);
        auto it = m_index.find(entry.first);
        if (it != m_index.end())
            it->second = newPath;
    }
    if (collector.roots.empty()) {
        OV_LOG(s_plog, 8, L"no root to move from \"" << from << L"\" to \"" << to << L"\"");
        return false;
    }
    // Only paths change, not the index keys, so the pointers in the moved nodes stay valid.
    if (source != target) {
        m_trie.moveSubtree(source, target);
        logTrie();
    }
    return true;
}

bool OvFsRootFolderMap::findEnclosingRoot(const OvString& path, OvDsId& root, OvString& rootPath)
{
    Guard guard(m_lock);
    const auto found = m_trie.lookup(path, OvPathTrie<const OvDsId*>::kAncestorsOnly);
    if (!found.value)
        return false;
    root = **found.value;
    // The root's path is cut from the caller's path and so keeps the caller's spelling. With no
    // enclosing root, both outputs stay untouched.
    rootPath = path.substr(0, found.matched);
    return true;
}

bool OvFsRootFolderMap::isInsideRoot(const OvString& path)
{
    Guard guard(m_lock);
    return m_trie.lookup(path, OvPathTrie<const OvDsId*>::kFirstMatch).value != nullptr;
}

std::unique_ptr<OvFsLocalExclusionSet> OvFsRootFolderMap::getExclusionSet(const OvString& path)
{
    Guard guard(m_lock);
    const OvString base = rootMapTrimmed(path);
    auto set = std::make_unique<OvFsLocalExclusionSet>(base);
    // Cuts off the base and its separator, which exclude puts back: for base "/r", "/r/sub" is
    // passed on as "sub".
    for (auto it = m_trie.iterate(base); !it.atEnd(); it.next())
        set->exclude(it.key(base.size() + 1));
    return set;
}

void OvFsRootFolderMap::getRootPathsUnder(const OvString& path, std::list<OvString>& out)
{
    Guard guard(m_lock);
    // nextSibling does not descend, so a root nested in another reported root is left out. Paths
    // are appended; out is not cleared.
    for (auto it = m_trie.iterate(path); !it.atEnd(); it.nextSibling())
        out.push_back(it.fullKey());
}

bool OvFsRootFolderMap::findPath(const OvDsId& root, OvString& path)
{
    Guard guard(m_lock);
    auto it = m_index.find(root);
    if (it == m_index.end())
        return false;
    path = it->second;
    return true;
}

void OvFsRootFolderMap::dumpText(std::wostream& out)
{
    Guard guard(m_lock);
    m_trie.dump(out, printRootMapValue);
}

void OvFsRootFolderMap::dump(OvAuditDump& main, OvAuditDump& dirs)
{
    std::vector<OvString> outermost;
    {
        // Index and trie are written separately, so that a dump shows where the two disagree.
        Guard guard(m_lock);
        main.beginElement(L"roots_map");
        main.beginElement(L"map");
        for (const auto& entry : m_index) {
            main.beginElement(L"root");
            main.addAttribute(L"dsid", entry.first.getPath());
            main.addAttribute(L"path", entry.second);
            main.endElement();
        }
        main.endElement();
        main.beginElement(L"trie");
        for (auto it = m_trie.iterateAll(); !it.atEnd(); it.next()) {
            main.beginElement(L"root");
            main.addAttribute(L"path", it.fullKey());
            main.addAttribute(L"dsid", it.value()->getPath());
            main.endElement();
        }
        main.endElement();
        main.endElement();
        for (auto it = m_trie.iterateAll(); !it.atEnd(); it.nextSibling())
            outermost.push_back(it.fullKey());
    }
    // Walking whole trees under the lock would hold up every root question
    // of the engine for as long as the disk takes.
    OvDirAuditDump trees(dirs, OvRecursiveDirectoryScanner::ReportDirectoryBeforeContents);
    for (const OvString& path : outermost) {
        OvString onDisk;
        // Without an on-disk name the path from the map is dumped instead, so the root still gets
        // its tree entry attempted.
        if (OvFsFileStat::getLongPathName(path, onDisk) != OvFsFileStat::kOk)
            onDisk = path;
        trees.dumpRoot(onDisk);
    }
}
