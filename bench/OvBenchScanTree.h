// An unchanged tree whose records are all in an engine database (fslink.db),
// for the benchmarks of the engine's start scan: folders of 100 small files
// made in a temporary folder, recorded by a first scan, removed with the
// object. scan() runs the start scan (scanner and reconciliator on the real
// database, then the pass over unvisited records) as an engine's start does.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvDsId.h"
#include "OvFileNameHandler.h"
#include "OvFsDb.h"
#include "OvFsInfo.h"
#include "OvFsRootFolderMap.h"
#include "OvFsScanner.h"
#include "OvFsWatcherListener.h"
#include "OvPath.h"
#include "OvString.h"
#include "OvThreadTaskManager.h"

class OvBenchScanTree {
public:
    static constexpr int kFilesPerFolder = 100;

    explicit OvBenchScanTree(int folders)
    {
        if (::mkdir(m_tree.c_str(), 0755) != 0)
            std::abort();
        char name[64];
        for (int f = 0; f < folders; ++f) {
            std::snprintf(name, sizeof(name), "/f%04d", f);
            const std::string folder = m_tree + name;
            if (::mkdir(folder.c_str(), 0755) != 0)
                std::abort();
            for (int i = 0; i < kFilesPerFolder; ++i) {
                std::snprintf(name, sizeof(name), "/File%02d.txt", i);
                const int fd = ::open((folder + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, name, 8) != 8)
                    std::abort();
                ::close(fd);
            }
        }
        // Every entry below the root, as find lists them (the root itself too).
        m_entries = static_cast<int64_t>(folders) * (kFilesPerFolder + 1) + 1;
        openDb();
        m_folded = ovFromOsString(m_tree);
        OvFileNameHandler::toUpperCase(m_folded);
        m_roots.insert(m_folded, OvDsId(L"/ov/1/root"));
        m_fs.setNumThreads(1);
        m_fs.start();
        // The first scan finds every entry new and records it; the
        // database is then opened again, as an engine start finds it (its
        // cache is sized by what it holds at the open).
        scan();
        m_db.reset();
        openDb();
    }
    ~OvBenchScanTree() { m_fs.stop(); }
    OvBenchScanTree(const OvBenchScanTree&) = delete;
    OvBenchScanTree& operator=(const OvBenchScanTree&) = delete;

    const std::string& tree() const { return m_tree; }
    int64_t entries() const { return m_entries; }

    // One start scan: a fresh scanner, from the queued root to the end of
    // the pass over unvisited records; under a new reconcile change id (a
    // start's: every unchanged record is re-stamped) or the last one (where
    // the time goes without the re-stamps).
    void scan(bool newChid = true)
    {
        if (newChid)
            ++m_chid;
        OvFsReconciliator::Context context;
        context.engine = &m_engine;
        context.db = m_db.get();
        context.roots = &m_roots;
        context.reconcileChid = [this] { return m_chid.load(); };
        OvFsScanner scanner(&m_fs, nullptr, context);
        scanner.setRootFolderMap(&m_roots);
        scanner.scheduleScan(m_folded);
        scanner.start();
        scanner.waitForTasks();
    }
    // What the scans reported to the engine besides the first scan's adds:
    // none for an unchanged tree.
    int64_t changes() const { return m_engine.changes.load(); }

private:
    void openDb()
    {
        m_db = std::make_unique<OvFsDb>(OvPath(ovFromOsString(m_dir.path + "/fslink.db"), L'/'), nullptr);
        if (!m_db->initialize())
            std::abort();
        m_db->setReconcileChidSource([this] { return m_chid.load(); });
        m_engine.setDb(m_db.get());
    }

    // The engine's local side as the scanner meets it: an entry first seen
    // gets a record (the first scan fills the database); anything else is
    // counted, since an unchanged tree should give none.
    class Engine : public OvFsWatcherListener {
    public:
        void setDb(OvFsDb* db) { m_db = db; }

        void handleAdd(const OvString&, OvFsInfo& info, OvFsInfo* stored) override
        {
            if (stored) {
                ++changes;
                return;
            }
            OvFsInfo record = info;
            record.setDsId(OvDsId(L"/ov/1/f" + std::to_wstring(++m_next)));
            m_db->saveFileRecord(record);
        }
        void handleDelete(const OvString&, OvFsInfo*) override { ++changes; }
        void handleMove(const OvString&, const OvString&, OvFsInfo&, OvFsInfo*) override { ++changes; }
        void handleEdit(const OvString&, OvFsInfo&, OvFsInfo*) override { ++changes; }
        void freeXattrs(const OvString&, OvFsInfo&, std::unique_ptr<OvXattrSet>, OvFsInfo*) override {}
        void rescanVolume(const OvString&) override { ++changes; }

        std::atomic<int64_t> changes{0};

    private:
        OvFsDb* m_db = nullptr;
        int64_t m_next = 0;
    };

    // The temporary folder, removed once the database in it is closed (the
    // first member, so the last one destroyed).
    struct Folder {
        Folder()
        {
            const char* base = std::getenv("TMPDIR");
            path = std::string(base && *base ? base : "/tmp") + "/ovscantree.XXXXXX";
            if (!::mkdtemp(path.data()))
                std::abort();
        }
        ~Folder() { ::nftw(path.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS); }
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        static int removeEntry(const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry); }
        std::string path;
    };

    Folder m_dir;
    std::string m_tree{m_dir.path + "/tree"};
    OvString m_folded;
    int64_t m_entries = 0;
    std::atomic<uint64_t> m_chid{1};
    std::unique_ptr<OvFsDb> m_db;
    Engine m_engine;
    OvFsRootFolderMap m_roots;
    OvThreadTaskManager m_fs{L"fs", nullptr};
};
