// Change notification for one volume: the folders handed to addTree and
// everything below them are watched, and readChanges turns what the system
// reports into neutral change records, names relative to the volume key.
// Watches follow the tree: a folder created or moved in is watched (a created
// one is listed too, so nothing made in it before its watch is lost), a
// folder moved within keeps its watches under its new name, and one moved out
// loses them; a folder that was not watched under its old name is entered as
// a new one, with its entries reported. A folder that could not be watched
// (it could not be read) is entered when its attributes change and it can
// be watched now, and reported as added. Symbolic links and other mounted file
// systems are never entered. Paths are UTF-8; nothing here logs.
//
// One thread reads (readChanges); addTree, removeTree and stop may come from
// any thread. The monitor's one lock is never held while it waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <ace/Thread_Mutex.h>

namespace ovplatform {

enum ChangeAction : uint32_t {
    kChangeAdded = 1,
    kChangeRemoved = 2,
    kChangeModified = 3,
    kChangeRenamedOld = 4,  // always directly followed by its kChangeRenamedNew
    kChangeRenamedNew = 5,
};

// Head of one record in a read area; the name's nameLength bytes follow it.
// nextEntryOffset leads from a head to the next (a multiple of 4), 0 on the
// last record.
struct ChangeRecord {
    uint32_t nextEntryOffset;
    uint32_t action;
    uint32_t nameLength;
};

inline const char* changeRecordName(const ChangeRecord* record)
{
    return reinterpret_cast<const char*>(record) + sizeof(ChangeRecord);
}

class ChangeMonitor {
public:
    enum ReadStatus {
        kReadChanges,   // records were written
        kReadOverflow,  // changes were lost since the last read: rescan
        kReadStopped,   // stop was called
        kReadFailed,    // the monitor cannot read (last error set)
    };
    enum OverflowCause {
        kQueueOverflow,  // the system's event queue overflowed
        kWatchLimit,     // a folder could not be watched: the per-user limit of watches
        kUnmounted,      // a watched file system was unmounted
    };
    // True for a folder (path relative to the volume key) that must not be
    // entered; asked before a folder is watched.
    using ExcludeFolder = std::function<bool(const std::string& relativePath)>;

    // volumeKey: a mount point followed by '/', as volumeKeyOf returns it.
    explicit ChangeMonitor(const std::string& volumeKey);
    ~ChangeMonitor();
    ChangeMonitor(const ChangeMonitor&) = delete;
    ChangeMonitor& operator=(const ChangeMonitor&) = delete;

    // Makes the notification and wake-up descriptors; false with the last
    // error set. A monitor that was closed may be opened again.
    bool open();
    // Drops every watch and closes the descriptors.
    void close();

    // Watches realDir (below the volume key) and every folder below it that
    // excluded lets in. False with the last error set when realDir itself
    // cannot be watched; when the watch limit stops it part way the next read
    // reports an overflow (kWatchLimit).
    bool addTree(const std::string& realDir, ExcludeFolder excluded);
    // Drops the watches of realDir and everything below it.
    void removeTree(const std::string& realDir);

    // Waits until changes, an overflow or a stop, then fills area (size
    // bytes) with records and sets used. Records that came before an
    // overflow are returned first, the overflow on the next call; before a
    // queue overflow is returned the watches are made to match the trees
    // again (a folder made while events were lost is watched). A rename
    // whose old name ends what the system handed over waits up to 20 ms for
    // its new name.
    ReadStatus readChanges(char* area, size_t size, size_t& used);
    // Wakes the reader: its readChanges returns kReadStopped.
    void stop();

    // What caused the last kReadOverflow.
    OverflowCause lastOverflowCause() const { return m_overflowCause; }
    const std::string& volumeKey() const { return m_volumeKey; }
    // Number of folders watched now.
    size_t watchCount() const;

    // The mount point that holds path, followed by '/' ("/" for the root
    // file system); empty when path cannot be examined.
    static std::string volumeKeyOf(const std::string& path);

private:
    struct PendingChange {
        uint32_t action;
        std::string name;
    };

    void translate(const char* raw, size_t length);
    bool watchFolder(const std::string& relative, bool reportEntries, std::set<int>* seen = nullptr);
    void rewatchTrees();
    // Watches a folder that appeared below a watched one, unless it is a
    // link, on another file system or excluded; true when it is watched now.
    bool enterNewFolder(const std::string& relative, bool reportEntries);
    bool addWatch(const std::string& relative);
    void dropWatches(const std::string& relative);
    void rekeyWatches(const std::string& from, const std::string& to);
    void queueChange(uint32_t action, const std::string& name);
    void queueOverflow(OverflowCause cause);
    std::string relativeOf(const std::string& realDir) const;
    std::string absoluteOf(const std::string& relative) const;

    const std::string m_volumeKey;
    mutable ACE_Thread_Mutex m_lock;     // guards every member below
    int m_notifyFd = -1;
    int m_wakeFd = -1;
    std::map<int, std::string> m_folderOf;   // watch -> folder relative to the volume key
    std::map<std::string, int> m_watchOf;    // the reverse
    std::set<std::string> m_roots;           // folders handed to addTree
    uint64_t m_device = 0;                   // the file system the roots are on
    bool m_hasDevice = false;
    ExcludeFolder m_excluded;
    std::deque<PendingChange> m_pending;     // translated, not yet handed out
    std::set<std::string> m_modifiedThisRead;
    bool m_overflowPending = false;
    bool m_stopRequested = false;            // the wake-up descriptor then means stop
    OverflowCause m_overflowCause = kQueueOverflow;
};

} // namespace ovplatform
