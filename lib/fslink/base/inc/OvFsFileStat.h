// What the engine does to a local entry beyond its content: its status as an
// OvFsInfo (and whether it is synced at all), whether it can be read, its
// read-only and compression state, and its last write time. Stateless but for
// the registry of sync roots, which tells a sync root that is itself a mount
// point from a file system mounted inside a root. Logs on "fs.stat"; any
// thread.
//
// Results are stat statuses: 0 OK, 1 NOT_FOUND, 2 EXCLUDED, 3 ACCESS_DENIED,
// 4 ERROR.
#pragma once

#include <cstdint>

#include "OvPlatformFile.h"
#include "OvString.h"

class OvFsInfo;
class OvLogger;

class OvFsFileStat {
public:
    enum Status { kOk = 0, kNotFound = 1, kExcluded = 2, kAccessDenied = 3, kError = 4 };
    // The attribute bits applyAttributes takes from a wanted word.
    static constexpr uint32_t kAppliedMask = 0x6883;

    // "OK", "NOT_FOUND", "EXCLUDED", "ACCESS_DENIED", "ERROR", else "OTHER".
    static const wchar_t* statusName(int status);

    // The entry (never a link's target) can be opened for reading.
    static bool isReadable(const OvString& path);

    // Brings the entry's read-only state (and compression, when wanted and
    // the file system has it) to the wanted attribute word; the other bits
    // have no meaning here and change nothing. changed says whether anything
    // on disk changed; the declared form adds the changes the monitor will
    // report for it. 0 or 4.
    static int applyAttributes(const OvString& path, uint32_t wanted, bool& changed);
    static int applyAttributes(const OvString& path, uint32_t wanted, bool& changed,
                               ovplatform::DeclaredChanges& declared);
    // Gives the owner write permission back when the word says read-only;
    // true when it did (and the bit is cleared in the word).
    static bool clearReadOnly(uint32_t& attributes, const OvString& path);
    static bool clearReadOnly(uint32_t& attributes, const OvString& path, ovplatform::DeclaredChanges& declared);
    // Sets the compression flag; true when something changed.
    static bool compress(const OvString& path, uint32_t& attributes);
    // No per-file encryption exists here: both report no change.
    static bool encrypt(uint32_t& attributes, const OvString& path);
    static bool decrypt(uint32_t& attributes, const OvString& path);

    // Sets a file's last write time (seconds since 1970). A folder or a
    // missing entry is 1, a failure to set it 4.
    static int setLastWriteTime(const OvString& path, int64_t time);
    static int setLastWriteTime(const OvString& path, int64_t time, ovplatform::DeclaredChanges& declared);

    // The spelling on disk of a path given folded or in another case, every
    // component resolved (OvFsPathResolver); 0, or 4 when a component is
    // missing or cannot be read.
    static int getLongPathName(const OvString& path, OvString& out);

    // The status of path (never following a link) into info, and its
    // canonical path (a folded path is resolved first). 1 only when the
    // entry or a folder on the way is not there, 3 when it or a folder on
    // the way cannot be read (it may be there), 2 for an entry the engine
    // does not sync (links, mount points inside a root, FIFOs, sockets,
    // devices), 4 for an entry without a usable id or another failure.
    // preferredFsId (0: none) picks among siblings whose names fold equal;
    // preferredBirth (seconds, 0: unknown) is that file's birth time.
    static int statEntry(const OvString& path, OvString& canonical, OvFsInfo& info, int64_t preferredFsId = 0,
                         int64_t preferredBirth = 0);
    // Fills info from status; false (info's path, id and times may be set)
    // for an entry the engine does not sync.
    static bool fillInfo(const ovplatform::EntryStatus& status, const OvString& canonical, OvFsInfo& info);

    // The sync roots (real paths), so that a root which is a mount point of
    // its own is not refused as one mounted inside a root. Filled by the
    // watcher as roots come and go.
    static void registerRoot(const OvString& path);
    static void unregisterRoot(const OvString& path);
    static bool isRegisteredRoot(const OvString& path);

private:
    static OvLogger* s_plog;
};
