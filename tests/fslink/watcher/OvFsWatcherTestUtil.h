// What the watcher's tests share: a sync engine stand-in that records every
// call it gets as a line ("add <path>", "edit <path>", "delete <path>",
// "move <source> <destination>", "xattrs <path>", "rescan <key>"; " stored"
// appended when a stored record came along), with the status it was handed,
// and an "fs" task manager of one worker thread, as the engine has.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OvFsInfo.h"
#include "OvFsWatcherListener.h"
#include "OvThreadTaskManager.h"
#include "OvXattrSet.h"

class OvFsTestFsWorker {
public:
    OvFsTestFsWorker()
    {
        manager.setNumThreads(1);
        manager.start();
    }
    ~OvFsTestFsWorker() { manager.stop(); }
    OvFsTestFsWorker(const OvFsTestFsWorker&) = delete;
    OvFsTestFsWorker& operator=(const OvFsTestFsWorker&) = delete;

    OvThreadTaskManager manager{L"fs", nullptr};
};

class OvFsTestEngine : public OvFsWatcherListener {
public:
    // What a call was handed besides its paths.
    struct Seen {
        int64_t fsId = 0;
        int64_t size = 0;
        uint32_t attributes = 0;
        int64_t storedFsId = 0;
    };

    void handleAdd(const OvString& path, OvFsInfo& info, OvFsInfo* stored) override
    {
        record("add " + ovToOsString(path), &info, stored);
    }
    void handleDelete(const OvString& path, OvFsInfo* stored) override
    {
        record("delete " + ovToOsString(path), nullptr, stored);
    }
    void handleMove(const OvString& source, const OvString& destination, OvFsInfo& info, OvFsInfo* stored) override
    {
        record("move " + ovToOsString(source) + " " + ovToOsString(destination), &info, stored);
    }
    void handleEdit(const OvString& path, OvFsInfo& info, OvFsInfo* stored) override
    {
        record("edit " + ovToOsString(path), &info, stored);
    }
    void freeXattrs(const OvString& path, OvFsInfo& info, std::unique_ptr<OvXattrSet> xattrs, OvFsInfo* stored) override
    {
        record(std::string(xattrs && xattrs->isEmpty() ? "xattrs " : "xattrs? ") + ovToOsString(path), &info, stored);
    }
    void rescanVolume(const OvString& volumeKey) override { record("rescan " + ovToOsString(volumeKey), nullptr, nullptr); }

    // Run after each call is recorded, on the caller's thread; set before
    // any call can come.
    void setOnCall(std::function<void(const std::string& call)> onCall) { m_onCall = std::move(onCall); }

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    std::vector<std::string> takeCalls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }
    // What the latest call of this text was handed.
    Seen seen(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen[call];
    }
    // Waits (generously) for a call of this text.
    bool waitFor(const std::string& call)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] {
            for (const std::string& c : m_calls) {
                if (c == call)
                    return true;
            }
            return false;
        });
    }

private:
    void record(std::string call, const OvFsInfo* info, const OvFsInfo* stored)
    {
        Seen seen;
        if (info) {
            seen.fsId = info->getFsId();
            seen.size = info->getFileSize();
            seen.attributes = info->getNativeAttributes();
        }
        if (stored) {
            seen.storedFsId = stored->getFsId();
            call += " stored";
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_seen[call] = seen;
            m_calls.push_back(call);
            m_changed.notify_all();
        }
        if (m_onCall)
            m_onCall(call);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::map<std::string, Seen> m_seen;
    std::function<void(const std::string&)> m_onCall;
};
