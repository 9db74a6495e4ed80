#include "OvPlatformChangeMonitor.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ace/Guard_T.h>

#include "OvPlatformDrives.h"
#include "OvPlatformError.h"

namespace ovplatform {
namespace {

constexpr uint32_t kChangeWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB
                                      | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
                                      | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// How long a rename's old name that ends a read waits for its new name.
constexpr int kChangeRenamePairWaitMs = 20;
constexpr size_t kChangeRawReadSize = 64 * 1024;

using ChangeGuard = ACE_Guard<ACE_Thread_Mutex>;

std::string joinChangeName(const std::string& folder, const char* name)
{
    if (folder.empty())
        return name;
    return folder + "/" + name;
}

bool isChangePathSameOrBelow(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool waitChangeReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & POLLIN);
}

// Whether the last event of raw is a rename's old name.
bool endsWithLoneOldName(const std::vector<char>& raw)
{
    const inotify_event* last = nullptr;
    for (size_t at = 0; at + sizeof(inotify_event) <= raw.size();) {
        const auto* e = reinterpret_cast<const inotify_event*>(raw.data() + at);
        last = e;
        at += sizeof(inotify_event) + e->len;
    }
    return last && (last->mask & IN_MOVED_FROM);
}

} // namespace

ChangeMonitor::ChangeMonitor(const std::string& volumeKey)
    : m_volumeKey(volumeKey.empty() || volumeKey.back() == '/' ? volumeKey : volumeKey + "/")
{
}

ChangeMonitor::~ChangeMonitor()
{
    close();
}

bool ChangeMonitor::open()
{
    ChangeGuard guard(m_lock);
    if (m_notifyFd >= 0)
        return true;
    const int notifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notifyFd < 0) {
        setLastErrorFromErrno();
        return false;
    }
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        const int err = errno;
        ::close(notifyFd);
        errno = err;
        setLastErrorFromErrno();
        return false;
    }
    m_notifyFd = notifyFd;
    m_wakeFd = wakeFd;
    m_overflowPending = false;
    m_stopRequested = false;
    m_pending.clear();
    return true;
}

void ChangeMonitor::close()
{
    ChangeGuard guard(m_lock);
    // Closing the notification descriptor drops all its watches.
    if (m_notifyFd >= 0)
        ::close(m_notifyFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_notifyFd = -1;
    m_wakeFd = -1;
    m_folderOf.clear();
    m_watchOf.clear();
    m_roots.clear();
    m_pending.clear();
    m_hasDevice = false;
}

size_t ChangeMonitor::watchCount() const
{
    ChangeGuard guard(m_lock);
    return m_folderOf.size();
}

std::string ChangeMonitor::relativeOf(const std::string& realDir) const
{
    std::string dir = realDir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir + "/" == m_volumeKey)
        return std::string();
    if (dir.compare(0, m_volumeKey.size(), m_volumeKey) != 0)
        return dir;
    return dir.substr(m_volumeKey.size());
}

std::string ChangeMonitor::absoluteOf(const std::string& relative) const
{
    return m_volumeKey + relative;
}

bool ChangeMonitor::addTree(const std::string& realDir, ExcludeFolder excluded)
{
    ChangeGuard guard(m_lock);
    if (m_notifyFd < 0) {
        setLastError(kErrInvalidHandle);
        return false;
    }
    const std::string relative = relativeOf(realDir);
    struct stat st;
    if (::lstat(absoluteOf(relative).c_str(), &st) != 0) {
        setLastErrorFromErrno();
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        setLastError(kErrDirectory);
        return false;
    }
    m_device = st.st_dev;
    m_hasDevice = true;
    m_excluded = std::move(excluded);
    if (!addWatch(relative)) {
        if (errno != ENOSPC)
            return false;
        // The limit is reported as an overflow, as a watch that fails later is.
        queueOverflow(kWatchLimit);
        return true;
    }
    m_roots.insert(relative);
    watchFolder(relative, false);
    return true;
}

void ChangeMonitor::removeTree(const std::string& realDir)
{
    ChangeGuard guard(m_lock);
    const std::string relative = relativeOf(realDir);
    m_roots.erase(relative);
    dropWatches(relative);
}

bool ChangeMonitor::addWatch(const std::string& relative)
{
    const int wd = ::inotify_add_watch(m_notifyFd, absoluteOf(relative).c_str(), kChangeWatchMask);
    if (wd < 0) {
        const int err = errno;
        setLastErrorFromErrno();
        errno = err;
        return false;
    }
    // A folder seen again under a new name (the system reuses the watch)
    // loses its old name.
    auto old = m_folderOf.find(wd);
    if (old != m_folderOf.end())
        m_watchOf.erase(old->second);
    m_folderOf[wd] = relative;
    m_watchOf[relative] = wd;
    return true;
}

// Watches the folders below relative (whose own watch is in place) and, with
// reportEntries, reports every entry found as an add: they may have been
// made before the watch and would otherwise never be seen. seen, when given,
// collects the watches of the folders found. False when the watch limit cut
// the walk short.
bool ChangeMonitor::watchFolder(const std::string& relative, bool reportEntries, std::set<int>* seen)
{
    std::vector<std::string> todo{relative};
    while (!todo.empty()) {
        const std::string folder = todo.back();
        todo.pop_back();
        DIR* dir = ::opendir(absoluteOf(folder).c_str());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const std::string child = joinChangeName(folder, entry->d_name);
            if (reportEntries)
                queueChange(kChangeAdded, child);
            struct stat st;
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
            if ((m_hasDevice && st.st_dev != m_device) || (m_excluded && m_excluded(child)))
                continue;
            if (!addWatch(child)) {
                if (errno == ENOSPC) {
                    queueOverflow(kWatchLimit);
                    ::closedir(dir);
                    return false;
                }
                continue;
            }
            if (seen)
                seen->insert(m_watchOf[child]);
            todo.push_back(child);
        }
        ::closedir(dir);
    }
    return true;
}

// The events the full queue dropped were also the ones that move the watches
// with the tree: folders made meanwhile have none and would stay silent for
// good, folders renamed keep their old names, folders moved out still report.
// Walking every root again puts a watch on each folder there now (a folder
// already watched keeps its watch under its present name) and drops the
// watches of folders no longer found, so the rescan that the overflow causes
// sees, and from then on hears, the whole tree.
void ChangeMonitor::rewatchTrees()
{
    std::set<int> seen;
    for (const std::string& root : m_roots) {
        if (!addWatch(root)) {
            if (errno == ENOSPC) {
                queueOverflow(kWatchLimit);
                return;
            }
            continue;
        }
        seen.insert(m_watchOf[root]);
        // A walk cut short has not seen every folder that is still there.
        if (!watchFolder(root, false, &seen))
            return;
    }
    for (auto it = m_folderOf.begin(); it != m_folderOf.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(m_notifyFd, it->first);
        auto named = m_watchOf.find(it->second);
        if (named != m_watchOf.end() && named->second == it->first)
            m_watchOf.erase(named);
        it = m_folderOf.erase(it);
    }
}

void ChangeMonitor::dropWatches(const std::string& relative)
{
    for (auto it = m_watchOf.begin(); it != m_watchOf.end();) {
        if (!isChangePathSameOrBelow(it->first, relative)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(m_notifyFd, it->second);
        m_folderOf.erase(it->second);
        it = m_watchOf.erase(it);
    }
}

void ChangeMonitor::rekeyWatches(const std::string& from, const std::string& to)
{
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = m_watchOf.begin(); it != m_watchOf.end();) {
        if (!isChangePathSameOrBelow(it->first, from)) {
            ++it;
            continue;
        }
        moved.emplace_back(to + it->first.substr(from.size()), it->second);
        it = m_watchOf.erase(it);
    }
    for (const auto& entry : moved) {
        m_watchOf[entry.first] = entry.second;
        m_folderOf[entry.second] = entry.first;
    }
}

void ChangeMonitor::queueChange(uint32_t action, const std::string& name)
{
    if (action == kChangeModified && !m_modifiedThisRead.insert(name).second)
        return;
    m_pending.push_back({action, name});
}

void ChangeMonitor::queueOverflow(OverflowCause cause)
{
    if (!m_overflowPending)
        m_overflowCause = cause;
    m_overflowPending = true;
    // A watch refused to addTree comes from another thread than the
    // reader's: wake it, or the overflow would wait for the next change.
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        (void)::write(m_wakeFd, &one, sizeof(one));
    }
}

void ChangeMonitor::translate(const char* raw, size_t length)
{
    std::vector<const inotify_event*> events;
    for (size_t at = 0; at + sizeof(inotify_event) <= length;) {
        const auto* e = reinterpret_cast<const inotify_event*>(raw + at);
        if (at + sizeof(inotify_event) + e->len > length)
            break;
        events.push_back(e);
        at += sizeof(inotify_event) + e->len;
    }
    std::vector<bool> used(events.size(), false);
    m_modifiedThisRead.clear();
    for (size_t i = 0; i < events.size(); ++i) {
        if (used[i])
            continue;
        const inotify_event* e = events[i];
        if (e->mask & IN_Q_OVERFLOW) {
            queueOverflow(kQueueOverflow);
            continue;
        }
        auto folderIt = m_folderOf.find(e->wd);
        if (folderIt == m_folderOf.end())
            continue;  // a watch dropped while its events were queued
        const std::string folder = folderIt->second;
        if (e->mask & IN_IGNORED) {
            m_watchOf.erase(folder);
            m_folderOf.erase(folderIt);
            continue;
        }
        if (e->mask & IN_UNMOUNT) {
            // Not a delete: the files are still there, only out of sight.
            queueOverflow(kUnmounted);
            continue;
        }
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // Below a root its parent reports it; a root has no watched parent.
            if (m_roots.count(folder)) {
                queueChange(kChangeRemoved, folder);
                if (e->mask & IN_MOVE_SELF) {
                    m_roots.erase(folder);
                    dropWatches(folder);
                }
            }
            continue;
        }
        if (e->len == 0 || e->name[0] == '\0')
            continue;
        const std::string name = joinChangeName(folder, e->name);
        const bool isDir = (e->mask & IN_ISDIR) != 0;
        if (e->mask & IN_CREATE) {
            queueChange(kChangeAdded, name);
            // Made here: what it holds may predate its watch.
            if (isDir)
                enterNewFolder(name, true);
        } else if (e->mask & IN_DELETE) {
            queueChange(kChangeRemoved, name);
        } else if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
            // A folder that could not be watched (one that could not be
            // read) and now can: nothing it holds was heard while it was
            // closed, so it is new to the layers above, as a folder moved in.
            if (isDir && (e->mask & IN_ATTRIB) && !m_watchOf.count(name) && enterNewFolder(name, false))
                queueChange(kChangeAdded, name);
            else
                queueChange(kChangeModified, name);
        } else if (e->mask & IN_MOVED_FROM) {
            size_t pair = i + 1;
            while (pair < events.size() && !(events[pair]->cookie == e->cookie && (events[pair]->mask & IN_MOVED_TO)))
                ++pair;
            const inotify_event* to = pair < events.size() ? events[pair] : nullptr;
            auto toFolder = to ? m_folderOf.find(to->wd) : m_folderOf.end();
            if (to && toFolder != m_folderOf.end() && to->len > 0) {
                used[pair] = true;
                const std::string newName = joinChangeName(toFolder->second, to->name);
                queueChange(kChangeRenamedOld, name);
                queueChange(kChangeRenamedNew, newName);
                if (isDir) {
                    if (m_excluded && m_excluded(newName))
                        dropWatches(name);
                    else if (m_watchOf.count(name))
                        rekeyWatches(name, newName);
                    else
                        // Unwatched under its old name (excluded there): to
                        // the layers above it is new, and so is all it holds.
                        enterNewFolder(newName, true);
                }
            } else {
                // Moved out of sight: its subtree's watches would report on
                // files that are no longer here.
                queueChange(kChangeRemoved, name);
                if (isDir)
                    dropWatches(name);
            }
        } else if (e->mask & IN_MOVED_TO) {
            queueChange(kChangeAdded, name);
            // Moved in: its add stands for all it holds.
            if (isDir)
                enterNewFolder(name, false);
        }
    }
}

bool ChangeMonitor::enterNewFolder(const std::string& relative, bool reportEntries)
{
    struct stat st;
    const bool enter = ::lstat(absoluteOf(relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                       && (!m_hasDevice || st.st_dev == m_device) && !(m_excluded && m_excluded(relative));
    if (!enter)
        return false;
    if (addWatch(relative)) {
        watchFolder(relative, reportEntries);
        return true;
    }
    if (errno == ENOSPC)
        queueOverflow(kWatchLimit);
    return false;
}

ChangeMonitor::ReadStatus ChangeMonitor::readChanges(char* area, size_t size, size_t& used)
{
    used = 0;
    std::vector<char> raw;
    for (;;) {
        {
            ChangeGuard guard(m_lock);
            if (m_notifyFd < 0) {
                setLastError(kErrInvalidHandle);
                return kReadFailed;
            }
            ChangeRecord* previous = nullptr;
            while (!m_pending.empty()) {
                const PendingChange& change = m_pending.front();
                const size_t length = sizeof(ChangeRecord) + change.name.size();
                const size_t padded = (length + 3) & ~size_t(3);
                // A rename's two halves go out together.
                size_t need = padded;
                if (change.action == kChangeRenamedOld && m_pending.size() > 1)
                    need += (sizeof(ChangeRecord) + m_pending[1].name.size() + 3) & ~size_t(3);
                if (used + need > size) {
                    if (used == 0) {
                        // Larger than the whole area: it cannot be handed out.
                        m_pending.pop_front();
                        queueOverflow(kQueueOverflow);
                        continue;
                    }
                    break;
                }
                auto* record = reinterpret_cast<ChangeRecord*>(area + used);
                record->nextEntryOffset = 0;
                record->action = change.action;
                record->nameLength = static_cast<uint32_t>(change.name.size());
                std::memcpy(area + used + sizeof(ChangeRecord), change.name.data(), change.name.size());
                std::memset(area + used + length, 0, padded - length);
                if (previous)
                    previous->nextEntryOffset = static_cast<uint32_t>(reinterpret_cast<char*>(record) - reinterpret_cast<char*>(previous));
                previous = record;
                used += padded;
                m_pending.pop_front();
            }
            if (used > 0)
                return kReadChanges;
            if (m_overflowPending) {
                m_overflowPending = false;
                if (m_overflowCause == kQueueOverflow)
                    rewatchTrees();
                return kReadOverflow;
            }
        }
        pollfd fds[2] = {{m_notifyFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            setLastErrorFromErrno();
            return kReadFailed;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)::read(m_wakeFd, &count, sizeof(count));
            ChangeGuard guard(m_lock);
            if (m_stopRequested)
                return kReadStopped;
            continue;  // an overflow was queued meanwhile
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        raw.clear();
        for (;;) {
            const size_t at = raw.size();
            raw.resize(at + kChangeRawReadSize);
            const ssize_t n = ::read(m_notifyFd, raw.data() + at, kChangeRawReadSize);
            raw.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
            if (n > 0 && static_cast<size_t>(n) == kChangeRawReadSize)
                continue;  // more may be waiting
            // A rename's old name at the end: its new name is usually a
            // moment behind.
            if (endsWithLoneOldName(raw) && waitChangeReadable(m_notifyFd, kChangeRenamePairWaitMs))
                continue;
            break;
        }
        ChangeGuard guard(m_lock);
        translate(raw.data(), raw.size());
    }
}

void ChangeMonitor::stop()
{
    ChangeGuard guard(m_lock);
    if (m_wakeFd < 0)
        return;
    m_stopRequested = true;
    const uint64_t one = 1;
    (void)::write(m_wakeFd, &one, sizeof(one));
}

std::string ChangeMonitor::volumeKeyOf(const std::string& path)
{
    MountEntry mount;
    if (!mountOf(path, mount))
        return std::string();
    return mount.mountPoint == "/" ? mount.mountPoint : mount.mountPoint + "/";
}

} // namespace ovplatform
