#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QTest>

#include "OvExportedRecord.h"
#include "QOvStrings.h"
#include "QOvTasksTestBed.h"

// A task session whose saves and removals the test can refuse, as the core
// refuses a record the session may not change: saves by the record's
// display name, removals by path. A removal that goes through takes the
// record out of its parent's members, as the account then lists it, and is
// recorded in order.
class QOvRefusingSession : public QOvTaskTestSession
{
public:
    QOvRefusingSession(QOvFakeCallLog* log, std::atomic<int>* live, QOvFakeFolderModule* folders)
        : QOvTaskTestSession(log, live), m_folders(folders)
    {
    }
    bool saveRecord(OV::OvRecord* record) override
    {
        const bool refused = record && record->getDisplayName() && refusedSaves().count(record->getDisplayName());
        return refused ? false : QOvTaskTestSession::saveRecord(record);
    }
    bool removeRecord(const wchar_t* path) override
    {
        QOvTaskTestSession::removeRecord(path);
        if (!path || refusedRemovals().count(path))
            return false;
        if (QOvFakeRecord* record = m_folders->record(path)) {
            if (QOvFakeRecord* parent = m_folders->record(record->parentPath)) {
                auto& members = parent->members;
                members.erase(std::remove(members.begin(), members.end(), std::wstring(path)), members.end());
            }
        }
        std::lock_guard<std::mutex> lock(mutex());
        removed().push_back(path);
        return true;
    }

    // Shared by every session the bed makes; set before a task runs.
    static std::set<std::wstring>& refusedSaves()
    {
        static std::set<std::wstring> names;
        return names;
    }
    static std::set<std::wstring>& refusedRemovals()
    {
        static std::set<std::wstring> paths;
        return paths;
    }
    static std::vector<std::wstring>& removed()
    {
        static std::vector<std::wstring> paths;
        return paths;
    }
    static std::mutex& mutex()
    {
        static std::mutex lock;
        return lock;
    }
    static void reset()
    {
        refusedSaves().clear();
        refusedRemovals().clear();
        std::lock_guard<std::mutex> lock(mutex());
        removed().clear();
    }

private:
    QOvFakeFolderModule* m_folders;
};

// The tasks bed with refusing sessions, files views that make file records
// and a file module that replicates a file into a folder of the account.
struct QOvChangeTasksTestBed : QOvTasksTestBed {
    QOvChangeTasksTestBed()
    {
        QOvRefusingSession::reset();
        core.makeSession = [this](OV::OvThreadNotificationPolicy*) {
            return new QOvRefusingSession(&core.log, &liveSessions, core.folders);
        };
        folders().createsFiles = true;
        core.file->replicate = [this](OV::OvFileGroup* file, OV::OvFolder* folder, bool) -> OV::OvFileGroup* {
            auto copy = folders().newRecord(QOvFakeRecord::File);
            copy->displayName = file->getDisplayName() ? file->getDisplayName() : L"";
            copy->parentPath = folder->getPath();
            if (QOvFakeRecord* parent = folders().record(folder->getPath()))
                parent->members.push_back(copy->path);
            return static_cast<OV::OvFileGroup*>(folders().wrap(copy));
        };
    }
    ~QOvChangeTasksTestBed() { QOvRefusingSession::reset(); }

    // Adds the task and answers each of the views it waits on in turn; true
    // once it ended.
    bool run(QOvTask* task, int viewWaits = 0)
    {
        auto ended = watchEnd(task);
        taskManager()->addTask(task);
        for (int wait = 1; wait <= viewWaits; ++wait) {
            // The worker refreshes a view right after making it.
            if (!QTest::qWaitFor([&] { return core.log.callsTo(QStringLiteral("files.refresh")).size() >= wait; },
                                 10000))
                return false;
            const auto views = folders().liveViews();
            folders().announceComplete(views.back());
            deliver();
        }
        return waitFor(ended);
    }
    // The display names of the folder's members, in order.
    QStringList memberNames(const std::wstring& folder)
    {
        QStringList names;
        if (QOvFakeRecord* parent = folders().record(folder)) {
            for (const std::wstring& member : parent->members) {
                if (QOvFakeRecord* record = folders().record(member))
                    names << ovQString(record->displayName);
            }
        }
        return names;
    }
    static QStringList removedPaths()
    {
        std::lock_guard<std::mutex> lock(QOvRefusingSession::mutex());
        QStringList paths;
        for (const std::wstring& path : QOvRefusingSession::removed())
            paths << ovQString(path);
        return paths;
    }
};
