/*
 * Holds the marks that decide which paths are synced: roots are marked included, folders cut out
 * of them excluded, and a path follows the closest mark at or above it. A path with no such mark
 * counts as excluded. Adding, updating and removing roots edits the marks and tells the notifier,
 * while acceptEvent() checks each event against them and carries marks along when folders are
 * moved or deleted. The trie is shared under m_mutex, which has to be recursive because
 * acceptEvent() calls isExcluded() with the lock held.
 */
#include "OvFsExclusionTrie.h"

#include <set>
#include <sstream>

#include "OvAuditDump.h"
#include "OvFsEvent.h"
#include "OvFsExclusionNotifier.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsStripEventParts.h"
#include "OvLog.h"
#include "OvPathUtil.h"

OvLogger* OvFsExclusionTrie::s_plog = ovGetLogger(L"fs.mask.trie");

namespace {

constexpr wchar_t kMaskSeparator = OvPathTrie<int>::kSeparator;

OvString maskTrimmed(const OvString& path)
{
    if (!path.empty() && path.back() == kMaskSeparator)
        return path.substr(0, path.size() - 1);
    return path;
}

// A sub-folder as a root's exclusion list names it: one leading and one
// trailing separator dropped.
OvString maskFolderKey(const OvString& folder)
{
    OvString key = maskTrimmed(folder);
    // For "/" the trailing cut has already left nothing, so the key is checked again before
    // front() is read. "/a/b/" becomes "a/b".
    if (!key.empty() && key.front() == kMaskSeparator)
        key.erase(0, 1);
    return key;
}

// The key of folder below root; a root at the volume key itself is "".
OvString maskJoin(const OvString& root, const OvString& folder)
{
    OvString key;
    joinPath(root, folder, key, kMaskSeparator);
    return key;
}

} // namespace

const wchar_t* OvFsExclusionTrie::maskStateName(int state)
{
    switch (state) {
    case kUnset: return L"unset";
    case kExcluded: return L"excluded";
    case kIncluded: return L"included";
    default:
        OV_LOG(s_plog, 5, L"found invalid state " << state);
        return L"invalid";
    }
}

const wchar_t* OvFsExclusionTrie::stateName(const int* state)
{
    return maskStateName(state ? *state : kUnset);
}

OvFsExclusionTrie::OvFsExclusionTrie(std::unique_ptr<OvFsExclusionNotifier> notifier)
    : m_notifier(std::move(notifier))
{
}

OvFsExclusionTrie::~OvFsExclusionTrie() = default;

void OvFsExclusionTrie::logTrie(const OvString& title) const
{
    // Writing out the whole trie is costly, so it is skipped unless level 8 is logged.
    if (!OV_LOG_ENABLED(s_plog, 8))
        return;
    std::wostringstream text;
    m_trie.dump(text);
    OV_LOG(s_plog, 8, title << text.str());
}

// Returns copies, so a caller may change the trie while looping over the result. Keys are relative
// to root: for root "a/b" skip is 4, and the mark "a/b/c/d" comes back as "c/d".
OvFsExclusionTrie::Keys OvFsExclusionTrie::markedBelow(const OvString& root) const
{
    Keys keys;
    // A root at the volume key is the empty key, and every other key lies below it.
    const size_t skip = root.empty() ? 0 : root.size() + 1;
    auto it = root.empty() ? m_trie.iterateAll() : m_trie.iterate(root);
    while (!it.atEnd()) {
        // An empty key is the mark of a root at the volume key. Since the other marks lie below
        // it, the walk has to step into it with next(); nextSibling() would pass over them all.
        if (it.fullKey().empty()) {
            it.next();
            continue;
        }
        keys.emplace_back(it.key(skip), it.value());
        // Moves past whatever lies below the mark just taken, so only the shallowest marks are
        // returned and a nested root keeps its own exclusions to itself.
        it.nextSibling();
    }
    return keys;
}

// Expects the caller to hold m_mutex. The path must be in the trie and carry the included mark
// itself; a folder that is merely inside a root, or one marked excluded, does not pass. The
// failure text opens the log message.
bool OvFsExclusionTrie::checkRoot(const OvString& root, const wchar_t* failure) const
{
    const size_t matched = m_trie.matchedLength(root);
    if (matched < root.size()) {
        OV_LOG(s_plog, 6, failure << L" \"" << root << L"\" not found in trie (matched " << matched << L" chars)");
        logTrie(L"exclusion trie:");
        return false;
    }
    const int* state = m_trie.find(root);
    if (!state || *state != kIncluded) {
        OV_LOG(s_plog, 6, failure << L" \"" << root << L"\" " << stateName(state) << L" in trie");
        logTrie(L"exclusion trie:");
        return false;
    }
    return true;
}

// Expects the caller to hold m_mutex, and folder to be a non-empty key relative to root, since an
// empty one would put the excluded mark on the root itself.
void OvFsExclusionTrie::excludeBelow(const OvString& root, const OvString& folder)
{
    OV_LOG(s_plog, 8, L"excluding \"" << folder << L"\" under \"" << root << L"\"");
    m_trie.insert(maskJoin(root, folder), kExcluded);
    m_notifier->excludedBelow(root, folder);
}

void OvFsExclusionTrie::addRoot(const OvString& root, const std::vector<OvString>& excluded)
{
    Guard guard(m_mutex);
    const OvString r = maskTrimmed(root);
    OV_LOG(s_plog, 8, L"inserting \"" << r << L"\"");
    m_trie.insert(r, kIncluded);
    logTrie(L"trie:");
    for (const OvString& entry : excluded) {
        const OvString folder = maskFolderKey(entry);
        // An empty name would be the root itself, which is not excluded by
        // being listed among its own sub-folders.
        if (folder.empty())
            continue;
        // The shallowest marked folder on the way decides: below an excluded
        // folder there is nothing more to exclude, and a nested root keeps
        // its own exclusions.
        const int* marked = nullptr;
        // Tests each leading part of the folder in turn: for "a/b/c" these are "a", "a/b" and
        // "a/b/c". Starting at 1 leaves out the empty part, which is the root just marked included
        // and would make every entry look decided. After a hit, end is the length of the part that
        // decided, used in the log below. A folder already marked is skipped too, so it is not
        // reported to the notifier twice.
        size_t end = 1;
        for (; end <= folder.size(); ++end) {
            if (end != folder.size() && folder[end] != kMaskSeparator)
                continue;
            marked = m_trie.find(maskJoin(r, folder.substr(0, end)));
            if (marked)
                break;
        }
        if (marked) {
            OV_LOG(s_plog, 8, L"skiping excluded folder \"" << folder << L"\" under \"" << r << L"\" because \""
                                                            << folder.substr(0, end) << L"\" is "
                                                            << stateName(marked));
            continue;
        }
        excludeBelow(r, folder);
    }
    logTrie(L"trie after add \"" + r + L"\":");
}

void OvFsExclusionTrie::updateExclusions(const OvString& root, const std::vector<OvString>& excluded)
{
    const OvString r = maskTrimmed(root);
    std::set<OvString> included;
    {
        Guard guard(m_mutex);
        if (!checkRoot(r, L"failed to update exclude list under"))
            return;
        std::set<OvString> fresh;
        for (const OvString& entry : excluded) {
            const OvString folder = maskFolderKey(entry);
            if (!folder.empty())
                fresh.insert(folder);
        }
        // Sorts old marks against the new list. With "a" and "b" excluded and a new list of "b"
        // and "c", "b" is struck from fresh and stays, "a" goes to included, and "c" is what
        // remains in fresh to be excluded.
        for (const auto& marked : markedBelow(r)) {
            const OvString& key = marked.first;
            const auto state = marked.second;
            OV_LOG(s_plog, 8, L"found in trie \"" << key << L"\": " << maskStateName(state));
            // A nested root is never excluded; an exclusion still listed stays.
            const bool listed = fresh.erase(key) != 0;
            if (state == kExcluded && !listed)
                included.insert(key);
        }
        for (const OvString& folder : fresh)
            excludeBelow(r, folder);
        // Once its own mark is gone, the folder follows the root above it and is synced again.
        for (const OvString& folder : included) {
            OV_LOG(s_plog, 8, L"unexcluding \"" << folder << L"\" under \"" << r << L"\" and scheduling it for scan");
            m_trie.remove(maskJoin(r, folder));
        }
        logTrie(L"trie after update \"" + r + L"\":");
    }
    // Runs after the lock is released, because unexcluded() leads straight to the listener. Other
    // threads can use the trie meanwhile and already find these folders without their marks.
    for (const OvString& folder : included)
        m_notifier->unexcluded(r, folder);
}

void OvFsExclusionTrie::removeRoot(const OvString& root)
{
    Guard guard(m_mutex);
    const OvString r = maskTrimmed(root);
    if (!checkRoot(r, L"failed to remove root at"))
        return;
    // Work under the root is stopped while its marks still stand. Nested roots below it are left
    // marked in the loop that follows, so they go on being synced by themselves.
    m_notifier->excluded(r);
    for (const auto& marked : markedBelow(r)) {
        const OvString& key = marked.first;
        if (marked.second != kExcluded)
            continue;
        OV_LOG(s_plog, 8, L"unexcluding \"" << key << L"\" under removed root \"" << r << L"\"");
        m_trie.remove(maskJoin(r, key));
    }
    // The empty key (a root at the volume key) has no ancestor.
    const auto enclosing = r.empty() ? OvPathTrie<int>::LookupResult() : m_trie.lookup(r, OvPathTrie<int>::kAncestorsOnly);
    // With "a" and "a/b" both roots, removing "a/b" finds "a" included above it and turns the mark
    // into an excluded one. If the closest mark above is excluded, or there is none, dropping the
    // mark is enough, since the path then counts as excluded anyway.
    if (enclosing.value && *enclosing.value == kIncluded) {
        // Unmarked, it would fall into the enclosing root's sync.
        OV_LOG(s_plog, 8, L"excluding root \"" << r << L"\" all its subfolders were unexcluded, under ancestor root \""
                                               << r.substr(0, enclosing.matched) << L"\"");
        m_trie.insert(r, kExcluded);
    } else {
        OV_LOG(s_plog, 8, L"removing root \"" << r << L"\" after all its subfolders were unexcluded");
        m_trie.remove(r);
    }
    logTrie(L"trie after remove \"" + r + L"\":");
}

bool OvFsExclusionTrie::isExcluded(const OvString& path)
{
    Guard guard(m_mutex);
    const auto found = m_trie.lookup(path);
    OV_LOG(s_plog, 8, L"closest ancestor of \"" << path << L"\" is \"" << path.substr(0, found.matched)
                                                << L"\": " << stateName(found.value));
    // With "a" included and "a/b" excluded, "a/d" is synced, "a/b/c" is not, and neither is "x",
    // which has no mark above it.
    return !(found.value && *found.value == kIncluded);
}

// Returns true when the event is to be passed on. The call can change both sides: marks in the
// trie follow a deleted or moved folder, and a move may lose one of its parts. Marks are handled
// before the exclusion check because a folder that holds them has to be reported even if it is
// excluded itself.
bool OvFsExclusionTrie::acceptEvent(OvFsEvent& event)
{
    Guard guard(m_mutex);
    switch (event.operation()) {
    case OvFsEvent::kDelete:
        // A deleted marked folder, or one holding marks, takes them along;
        // the engine must hear of it whatever the folder's own state was.
        if (m_trie.removeSubtree(event.src)) {
            OV_LOG(s_plog, 8, L"accepting " << event.describe() << L" because of nested roots or excluded folders");
            return true;
        }
        if (isExcluded(event.src)) {
            OV_LOG(s_plog, 8, L"discarding " << event.describe() << L" because path is excluded");
            return false;
        }
        return true;
    case OvFsEvent::kMove:
        // A move onto the same path leaves the marks where they are and goes on to the plain
        // check.
        if (event.src != event.dst && m_trie.moveSubtree(event.src, event.dst)) {
            logTrie(L"accepting " + event.describe() + L" because of nested roots or excluded folders. trie is now");
            return true;
        }
        {
            // The two ends of a move can lie on different sides of an exclusion, so each is looked
            // up by itself. The result is negated because stripEventParts() returns true for an
            // event that is to be dropped.
            const bool sourceExcluded = isExcluded(event.src);
            const bool destinationExcluded = isExcluded(event.dst);
            return !stripEventParts(event, sourceExcluded, destinationExcluded);
        }
    default:
        if (isExcluded(event.dst)) {
            OV_LOG(s_plog, 8, L"discarding " << event.describe() << L" because path is excluded");
            return false;
        }
        return true;
    }
}

void OvFsExclusionTrie::excludePath(const OvString& path)
{
    Guard guard(m_mutex);
    const OvString p = maskTrimmed(path);
    // Looks for a mark on this exact path, and one of either kind wins, so a root cannot be turned
    // into an excluded folder here. A path that merely lies below an excluded folder still gets
    // its own mark.
    if (const int* state = m_trie.find(p)) {
        OV_LOG(s_plog, 6, L"ignoring excluded \"" << p << L"\" already " << stateName(state));
        return;
    }
    OV_LOG(s_plog, 6, L"excluding \"" << p << L"\"");
    m_trie.insert(p, kExcluded);
    m_notifier->excluded(p);
}

std::unique_ptr<OvFsLocalExclusionSet> OvFsExclusionTrie::buildExclusionSet(const OvString& root,
                                                                            const OvString& volumeKey)
{
    Guard guard(m_mutex);
    const OvString r = maskTrimmed(root);
    auto set = std::make_unique<OvFsLocalExclusionSet>(maskJoin(volumeKey, r));
    // Nested roots go into the set along with excluded folders, as the state of the mark is not
    // looked at. The set is a snapshot: later changes to the trie do not reach it.
    for (const auto& entry : markedBelow(r))
        set->exclude(entry.first);
    return set;
}

bool OvFsExclusionTrie::empty() const
{
    Guard guard(m_mutex);
    return m_trie.empty();
}

void OvFsExclusionTrie::dump(OvAuditDump& dump) const
{
    Guard guard(m_mutex);
    dump.beginElement(L"exclusion_trie");
    for (auto it = m_trie.iterateAll(); !it.atEnd(); it.next()) {
        dump.beginElement(L"dir");
        dump.addAttribute(L"path", it.fullKey());
        dump.addAttribute(L"state", maskStateName(it.value()));
        dump.endElement();
    }
    dump.endElement();
}

void OvFsExclusionTrie::dumpText(std::wostream& out) const
{
    Guard guard(m_mutex);
    m_trie.dump(out);
}
