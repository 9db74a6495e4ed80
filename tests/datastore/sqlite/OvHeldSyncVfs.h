// SQLite's default file layer with one change while installed: once armed, the
// next flush of one kind of file (a write-ahead log, or a main database file)
// waits until released. A commit then stands where its writes are made but not
// yet durable, or a checkpoint where it has copied pages but not flushed them,
// for as long as a test needs. Installed as the default before a database
// opens, so that every connection of that database goes through it; removed
// once they are all closed. One at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <sqlite3.h>

class OvHeldSyncVfs {
public:
    enum class File { Log, Database };

    explicit OvHeldSyncVfs(File held) : m_heldKind(held)
    {
        s_self = this;
        m_real = sqlite3_vfs_find(nullptr);
        m_vfs = *m_real;
        m_vfs.zName = "ov_held_sync";
        m_vfs.szOsFile = static_cast<int>(sizeof(Handle)) + m_real->szOsFile;
        m_vfs.xOpen = &OvHeldSyncVfs::open;
        EXPECT_EQ(SQLITE_OK, sqlite3_vfs_register(&m_vfs, 1));
    }
    ~OvHeldSyncVfs()
    {
        release();
        sqlite3_vfs_unregister(&m_vfs);
        s_self = nullptr;
    }
    OvHeldSyncVfs(const OvHeldSyncVfs&) = delete;
    OvHeldSyncVfs& operator=(const OvHeldSyncVfs&) = delete;

    // onThisThread: only a flush made on the arming thread is held (a
    // checkpoint thread flushes the log too).
    void arm(bool onThisThread = false)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_armed = true;
        m_armedThread = onThisThread ? std::this_thread::get_id() : std::thread::id();
        m_held = false;
        m_released = false;
    }
    // True once an armed flush is waiting; false if none came within limit.
    bool waitHeld(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_held; });
    }
    bool isHeld()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_held = false;
        m_changed.notify_all();
    }

private:
    // The file as SQLite sees it, with the default layer's file after it.
    struct Handle {
        sqlite3_file base;
        sqlite3_file* real;
        File kind;
        bool other;
    };

    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<Handle*>(file)->real; }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        Handle* held = reinterpret_cast<Handle*>(file);
        held->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(Handle));
        held->other = !(flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_DB));
        held->kind = (flags & SQLITE_OPEN_WAL) ? File::Log : File::Database;
        const int rc = s_self->m_real->xOpen(s_self->m_real, name, held->real, flags, outFlags);
        if (rc != SQLITE_OK || !held->real->pMethods) {
            held->base.pMethods = nullptr;
            return rc;
        }
        static sqlite3_io_methods methods;
        methods = forwarding(held->real->pMethods->iVersion);
        held->base.pMethods = &methods;
        return rc;
    }

    void holdIfArmed(const Handle& file)
    {
        if (file.other || file.kind != m_heldKind)
            return;
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_armed || (m_armedThread != std::thread::id() && m_armedThread != std::this_thread::get_id()))
            return;
        m_armed = false;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_released; });
    }

    static sqlite3_io_methods forwarding(int version)
    {
        sqlite3_io_methods m;
        std::memset(&m, 0, sizeof(m));
        m.iVersion = version;
        m.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
        m.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xRead(real(f), p, n, o);
        };
        m.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xWrite(real(f), p, n, o);
        };
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); };
        m.xSync = [](sqlite3_file* f, int flags) {
            s_self->holdIfArmed(*reinterpret_cast<Handle*>(f));
            return real(f)->pMethods->xSync(real(f), flags);
        };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); };
        m.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
        m.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return real(f)->pMethods->xCheckReservedLock(real(f), out);
        };
        m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        };
        m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        if (version >= 2) {
            m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
            };
            m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
            };
            m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); };
        }
        if (version >= 3) {
            m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
                return real(f)->pMethods->xFetch(real(f), o, n, out);
            };
            m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
                return real(f)->pMethods->xUnfetch(real(f), o, p);
            };
        }
        return m;
    }

    inline static OvHeldSyncVfs* s_self = nullptr;
    const File m_heldKind;
    sqlite3_vfs* m_real = nullptr;
    sqlite3_vfs m_vfs{};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    std::thread::id m_armedThread;
    bool m_held = false;
    bool m_released = false;
};
