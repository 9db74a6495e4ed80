// A lock that one process at a time may hold, system-wide, in place of a named
// system mutex: an exclusive flock on a lock file. Only one holder per lock
// file exists at a time, whether the other holder is another process or
// another object of this one. The system drops the lock when its holder dies,
// so a dead holder never blocks the next one. The file is opened close-on-exec,
// and unlock releases the lock even where a forked child still has the
// descriptor. One thread at a time per object.
#pragma once

#include <string>

namespace ovplatform {

class ProcessLock {
public:
    // Nothing is opened until tryLock.
    explicit ProcessLock(const std::string& lockFilePath);
    // Releases the lock when held.
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Creates the lock file when missing and takes the lock without waiting.
    // True when taken (or already held by this object); false when another
    // holder has it, or the file cannot be opened: the thread's last error
    // (OvPlatformError.h) then holds the platform code (kErrBusy for a lock
    // held elsewhere).
    bool tryLock();
    // Releases the lock and closes the file; nothing when not held. The file
    // stays, so that every holder locks the same file.
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    const std::string& getPath() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace ovplatform
