// Finds the entry on disk that a folded (or differently cased) path names,
// component by component with the engine's case fold, and gives its real
// spelling. Siblings whose names fold equal are a case clash: one of them is
// chosen (the caller's preferred file id, unless that number now stands
// under another name while the name the file was last found under is still
// held, the number having gone to a new file; else the entry under the name
// that file had when last found, else the one chosen before, else the
// earliest born, else the lowest in byte order), the others are reported
// once and never touched. Names that are not valid UTF-8 or hold '\' are
// never matched: they have no folded form the engine could store.
//
// Folder listings are cached; a miss or a result that no longer exists
// re-reads once before it fails, and the watcher drops a folder whose
// entries changed. One lock, a leaf: nothing is called while it is held but
// the listing and status calls of the platform layer.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvPlatformFile.h"
#include "OvString.h"

class OvFsCaseClashEvent;
class OvLogger;

class OvFsPathResolver {
public:
    OvFsPathResolver() = default;
    OvFsPathResolver(const OvFsPathResolver&) = delete;
    OvFsPathResolver& operator=(const OvFsPathResolver&) = delete;

    // The failures of resolve: a component is missing; a folder on the way
    // cannot be read or the entry cannot be examined.
    static constexpr int kResolveFailed = 4;
    static constexpr int kResolveUnreadable = 5;

    // The process's resolver, behind OvFsFileStat::getLongPathName.
    static OvFsPathResolver& instance();

    // Resolves an absolute path; 0, 4 when a component is missing, or 5 when
    // a folder on the way cannot be read or the entry cannot be examined
    // (which says nothing of whether it is there). preferredFsId (0: none)
    // picks among clashing siblings; preferredBirth (seconds, 0: unknown),
    // the birth time of the caller's file, tells it from a new file given
    // its number.
    int resolve(const OvString& path, OvString& out, int64_t preferredFsId = 0, int64_t preferredBirth = 0);
    // The same, with the status of the entry found (never following a link),
    // for callers that need both: one status call instead of two.
    int resolveAndStat(const OvString& path, OvString& out, ovplatform::EntryStatus& status,
                       int64_t preferredFsId = 0, int64_t preferredBirth = 0);
    // Drops the cached listing of a folder (a real path).
    void invalidate(const OvString& folder);
    // The same for a folder named by its folded path: every cached folder
    // whose path folds to it (the watcher's events name folders folded).
    void invalidateFolded(const OvString& foldedFolder);
    void clear();

private:
    struct Entry {
        std::string bytes;  // the name as the file system holds it
        uint64_t inode;
    };
    struct Listing {
        // folded name -> the entries that fold to it, in byte order
        std::map<OvString, std::vector<Entry>> byKey;
    };
    enum Lookup { kFound, kMissing, kUnreadable };

    // After a failed listing: missing when the folder is gone, else
    // unreadable.
    static Lookup unlisted();
    Lookup lookupComponent(const std::string& folder, const OvString& key, int64_t preferredFsId,
                           int64_t preferredBirth, bool fresh,
                           std::string& name);
    const Listing* listing(const std::string& folder, bool fresh, bool& readNow);
    const Entry& choose(const std::string& folder, const OvString& key, const std::vector<Entry>& candidates,
                        int64_t preferredFsId, int64_t preferredBirth);
    int resolveOnce(const OvString& path, OvString& out, int64_t preferredFsId, int64_t preferredBirth, bool fresh);

    static OvLogger* s_plog;

    ACE_Thread_Mutex m_lock;  // guards the members below
    std::map<std::string, Listing> m_listings;                       // real folder -> its names
    // folded folder -> the real folders listed under it (some may have gone
    // from m_listings since; emptied with it)
    std::unordered_map<OvString, std::vector<std::string>> m_listedByFolded;
    std::unordered_map<OvString, std::string> m_resolvedFolders;     // folded folder -> real folder
    std::map<std::pair<std::string, OvString>, uint64_t> m_chosen;   // (folder, key) -> inode chosen
    // (folder, key) -> the caller's preferred file last found there, and its name
    std::map<std::pair<std::string, OvString>, std::pair<uint64_t, std::string>> m_preferredNames;
    std::set<std::pair<std::string, OvString>> m_reported;           // clashes already reported
    std::vector<OvFsCaseClashEvent*> m_pendingClashes;               // published once the lock is released
};
