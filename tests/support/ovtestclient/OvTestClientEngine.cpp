/*
 * Carries out a test client's text commands and prints the answers on standard output, any data
 * lines first and then a line that normally starts with "ok" or "error". The first dispatcher
 * works on stored workspaces, root folders and file groups, loading an object, changing it in
 * memory and saving it once; commands it does not match go on to a second one that drives the
 * running sync engine. The two halves meet in the remembered workspace: fsworkspace must have
 * succeeded before fsroot or fsstart will work. Starting the engine also installs the publisher
 * whose recorded messages fsmessages prints later. Most engine commands look up the manager and
 * answer "error not started" while there is none.
 */
#include "OvTestClientEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OvAuditDump.h"
#include "OvDatabaseStatus.h"
#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvFileNameHandler.h"
#include "OvFolder.h"
#include "OvFsClientStart.h"
#include "OvFsDb.h"
#include "OvFsDbEnumListener.h"
#include "OvFsInfo.h"
#include "OvFsManager.h"
#include "OvFsRootFolderMap.h"
#include "OvFsRootsManager.h"
#include "OvFsSyncEngine.h"
#include "OvLoginManager.h"
#include "OvRecord.h"
#include "OvRefVectorMembership.h"
#include "OvInvokeTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvUiMessagePublisher.h"
#include "OvRootFolder.h"
#include "OvString.h"
#include "OvTestClientCut.h"
#include "OvTestClientRecords.h"
#include "OvUiMessagePublisher.h"
#include "OvVolume.h"
#include "OvWorkspace.h"

using ovtestclient::loadObject;
using ovtestclient::localVolume;
using ovtestclient::pathOf;
using ovtestclient::saveObject;
using ovtestclient::superToken;
using ovtestclient::waitUntil;
using ovtestclient::workingPath;

// Keeps what the engine asked the user, answering nothing.
class OvTestClientEngine::RecordingPublisher : public OvUiMessagePublisher {
public:
    // The listener is left unnamed and is never called, so whoever asked gets no answer through
    // it. The three texts are kept as one line, joined with '|'.
    void showMessage(const OvString& title, const OvString& text, const OvString& buttons, Listener*) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back(ovToOsString(title) + "|" + ovToOsString(text) + "|" + ovToOsString(buttons));
    }
    // Returns a copy, so the caller can print at leisure while further messages are being added
    // under the lock.
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }

private:
    // Guards m_messages, which is written by whichever thread shows a message and read by the one
    // handling commands.
    std::mutex m_lock;
    std::vector<std::string> m_messages;
};

// How long the engine's thread keeps a task waiting: one task at a time is
// put on it and timed from its scheduling to its start.
class OvTestClientEngine::ThreadProbe {
public:
    // The thread is started in the body, once all members are initialised, because run() uses the
    // group, the flag and the counters at once.
    explicit ThreadProbe(OvThreadTaskManager* tasks) : m_group(tasks, true, false)
    {
        m_group.start();
        m_thread = std::thread([this] { run(); });
    }
    // Destroying a joinable std::thread would terminate the process, and run() still uses the
    // group, so the thread is joined before any member goes.
    ~ThreadProbe() { stop(); }

    // The longest wait in milliseconds and the number of probes that ran.
    std::pair<double, uint64_t> stop()
    {
        // The flag is looked at only between probes, so the join lasts until the current task has
        // run and the pause after it is over. Joining first also makes it correct to read
        // m_longest and m_count, which are not atomic. A second call, such as the destructor's
        // after an explicit stop, skips the join and returns the same figures.
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        return {std::chrono::duration<double, std::milli>(m_longest).count(), m_count};
    }

private:
    using Clock = std::chrono::steady_clock;

    void run()
    {
        while (!m_stopping) {
            // Lives on this thread's stack while the task writes to it through a pointer. That
            // depends on the blocking invoke below: without it the task could write after this
            // pass of the loop has ended, and the subtraction could read a time not yet set.
            Clock::time_point started;
            const Clock::time_point posted = Clock::now();
            m_group.invoke(new OvInvoke1Task<void (*)(Clock::time_point*), Clock::time_point*>(
                               &m_group, ACE_Time_Value::zero, 0, [](Clock::time_point* at) { *at = Clock::now(); },
                               &started),
                           OvTaskGroup::INVOKE_BLOCK);
            // Only the maximum is kept: with waits of 2, 12 and 5 ms the result is 12, and the
            // count is 3.
            m_longest = std::max(m_longest, started - posted);
            ++m_count;
            // The probe's pace: it should sample the thread, not load it.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    OvTaskGroup m_group;
    // Set by the thread that calls stop() and polled by the probe thread, hence atomic.
    std::atomic<bool> m_stopping{false};
    Clock::duration m_longest{0};
    uint64_t m_count = 0;
    std::thread m_thread;
};

// A branch is taken only when the name matches and its required arguments can be read. A known
// command with a missing argument therefore falls through to handleFs and comes back false, just
// like an unknown one. True means the command was recognised, even if its answer was an error.
bool OvTestClientEngine::handle(const std::string& command, std::istream& in)
{
    std::string name, v;
    if (command == "bindworkspace" && (in >> name)) {
        std::cout << bindWorkspace(name) << std::endl;
    } else if (command == "fsworkspace" && (in >> name)) {
        const std::string answer = bindWorkspace(name);
        // Remembered only after the binding was saved; a failed attempt leaves an earlier choice
        // in place. The plain bindworkspace command does not touch it.
        if (answer == "ok")
            m_workspace = OvPath(pathOf(name));
        std::cout << answer << std::endl;
    } else if (command == "fsroot" && (in >> name >> v)) {
        if (m_workspace.isEmpty()) {
            std::cout << "error no workspace" << std::endl;
            return true;
        }
        std::cout << changeRootFolder(name,
                                      [&](OvRootFolder& root) {
                                          // A non-empty text from the callback makes
                                          // changeRootFolder return it without saving, so a
                                          // refused mapping changes nothing in the store.
                                          return root.addToWorkspace(OvDsId(m_workspace.getPath()), ovFromOsString(v))
                                                     ? std::string()
                                                     : std::string("error mapped already");
                                      })
                  << std::endl;
    } else if (command == "rootfolder" && (in >> name >> v)) {
        // The words after the two names are the local path and then the folders to exclude:
        // "rootfolder pics desk /home/a/pics raw tmp" maps pics to /home/a/pics in workspace desk
        // and excludes raw and tmp. Words are split at white space, so a path containing a space
        // cannot be given here.
        std::string local;
        in >> local;
        std::vector<std::string> excluded;
        for (std::string sub; in >> sub;)
            excluded.push_back(sub);
        std::cout << changeRootFolder(name,
                                      [&](OvRootFolder& root) {
                                          if (!root.addToWorkspace(OvDsId(pathOf(v)), ovFromOsString(local)))
                                              return std::string("error mapped already");
                                          // Reached only when the mapping was accepted; the
                                          // mapping and its exclusions are then stored by a single
                                          // save.
                                          for (const std::string& sub : excluded)
                                              root.setExcluded(ovFromOsString(sub), true);
                                          return std::string();
                                      })
                  << std::endl;
    } else if (command == "rootname" && (in >> name)) {
        // A root folder mapped nowhere, named by the rest of the line, as
        // the service keeps its web folders.
        std::string dn;
        // Skips the leading blanks and takes the rest of the line, so a name with spaces works:
        // "rootname web My Web Files" stores "My Web Files".
        std::getline(in >> std::ws, dn);
        std::cout << changeRootFolder(name,
                                      [&](OvRootFolder& root) {
                                          root.setDn(ovFromOsString(dn));
                                          return std::string();
                                      })
                  << std::endl;
    } else if (command == "roottype" && (in >> name)) {
        uint32_t type = 0;
        // Read here and not in the branch condition, so that a missing or malformed number gets an
        // error of its own and is not taken for an unknown command.
        if (!(in >> type)) {
            std::cout << "error bad type" << std::endl;
            return true;
        }
        std::cout << changeRootFolder(name,
                                      [&](OvRootFolder& root) {
                                          root.setFolderType(type);
                                          return std::string();
                                      })
                  << std::endl;
    } else if (command == "rootunmap" && (in >> name >> v)) {
        std::cout << changeRootFolder(name,
                                      [&](OvRootFolder& root) {
                                          return root.removeFromWorkspace(OvDsId(pathOf(v))) ? std::string()
                                                                                             : std::string("error not mapped");
                                      })
                  << std::endl;
    } else if (command == "rootremap" && (in >> name >> v)) {
        // Points the workspace's mapping at another folder, as any computer
        // of the account can.
        std::string local;
        in >> local;
        std::cout << changeRootFolder(name,
                                      [&](OvRootFolder& root) {
                                          return root.updateMappedPath(ovFromOsString(local), OvDsId(pathOf(v)))
                                                     ? std::string()
                                                     : std::string("error not mapped");
                                      })
                  << std::endl;
    } else if (command == "parent" && (in >> name)) {
        // An empty answer covers a missing object as well as one that lies in no folder; the two
        // are not told apart.
        const std::string parent = folderOf(name);
        std::cout << (parent.empty() ? "error no folder" : "ok " + parent) << std::endl;
    } else if (command == "waitparent" && (in >> name >> v)) {
        double seconds = 0;
        in >> seconds;
        // folderOf returns a full path, so the expected name is expanded with pathOf before
        // comparing. The object is read again on each try, which is how a move made elsewhere gets
        // noticed.
        std::cout << (waitUntil(seconds, [&] { return folderOf(name) == ovToOsString(pathOf(v)); }, 20)
                          ? "ok"
                          : "error time-out")
                  << std::endl;
    } else if (command == "restore" && (in >> name >> v)) {
        // Out of the recycle-bin folder into folder v, the deletion date
        // cleared, as a restore from the account's deleted files does it.
        OvDsId bin;
        // The bin belongs to the logged-in user. If no identifier comes back, the command ends
        // below with "error not found", even when the object itself was loaded.
        OvDsIdManager::instance().getRecycleBinFolderDsId(OvLoginManager::instance().getUserId(), bin);
        OvFileGroup group;
        OvFolder folder;
        OvDatastoreObject* object = nullptr;
        // The name may belong to a file group or a folder, so both are tried in turn. The two
        // objects are declared outside the branches because the pointer to the loaded one is used
        // after them.
        if (loadObject(name, group)) {
            group.setDateDeleted(0);
            object = &group;
        } else if (loadObject(name, folder)) {
            folder.setDateDeleted(0);
            object = &folder;
        }
        if (!object || bin.isEmpty()) {
            std::cout << "error not found" << std::endl;
            return true;
        }
        // The move and the cleared date are both still in memory here; the one save below stores
        // them together, so no state with only half of the restore is written.
        OvFolder::moveToFolder(*object, OvPath(pathOf(v)), bin);
        // saveObject reports success as "ok " with a trailing space, which is trimmed for the
        // answer; any other text is printed as it came.
        const std::string saved = saveObject(*object, OvString());
        std::cout << (saved == "ok " ? "ok" : saved) << std::endl;
    } else if (command == "opentemp" && (in >> name)) {
        // Flags the group for the temporary monitored area, as opening a
        // file without a local copy does.
        OvFileGroup group;
        if (!loadObject(name, group)) {
            std::cout << "error not found" << std::endl;
            return true;
        }
        group.setTempMonitored(true);
        const std::string saved = saveObject(group, OvString());
        std::cout << (saved == "ok " ? "ok" : saved) << std::endl;
    } else if (command == "wsname" && (in >> name >> v)) {
        // Any name, a NUL or a lone surrogate too, passes the line as
        // UTF-16 units in hex.
        size_t times = 1;
        in >> times;
        OvString units;
        // Four hex digits make one unit. "00410000" gives two units, 0041 and a NUL, and 2 * 4
        // matches its length of 8. "0041zz00" stops after one unit, and 1 * 4 does not, so it is
        // refused below. A length that is not a multiple of four never enters the loop.
        for (size_t i = 0; i + 4 <= v.size() && v.size() % 4 == 0; i += 4) {
            const std::string unit = v.substr(i, 4);
            // All four characters are checked first because std::stoul is more lenient: it would
            // take "0x41" as a prefixed number, and it throws when it finds no digits at all.
            if (unit.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                break;
            units += static_cast<wchar_t>(std::stoul(unit, nullptr, 16));
        }
        OvWorkspace workspace;
        if (units.size() * 4 != v.size() || v.empty()) {
            std::cout << "error bad units" << std::endl;
        } else if (!loadObject(name, workspace)) {
            std::cout << "error not found" << std::endl;
        } else {
            OvString dn;
            // Repeats the units to build long names: "0041" with 3 gives "AAA". Without a count
            // the initial 1 stands, and a count of 0 gives an empty name.
            for (size_t i = 0; i < times; ++i)
                dn += units;
            workspace.setDn(dn);
            const std::string saved = saveObject(workspace, OvString());
            std::cout << (saved == "ok " ? "ok" : saved) << std::endl;
        }
    } else if (command == "recyclebin") {
        OvDsId bin;
        OvDsIdManager::instance().getRecycleBinFolderDsId(OvLoginManager::instance().getUserId(), bin);
        std::cout << (bin.isEmpty() ? "error none" : "ok " + ovToOsString(bin.getPath())) << std::endl;
    } else if (command == "rootinfo" && (in >> name)) {
        size_t mappings = 0;
        double seconds = 0;
        // Both numbers are needed to wait: "rootinfo pics 2 5" waits up to 5 seconds for exactly
        // two mappings. Otherwise the largest size_t stands for any number of mappings, with no
        // waiting.
        if (in >> mappings >> seconds)
            printRootFolder(name, mappings, seconds);
        else
            printRootFolder(name, std::numeric_limits<size_t>::max(), 0);
    } else {
        return handleFs(command, in);
    }
    return true;
}

namespace {

// The paths of the stub records (a download asked for that never landed).
// The paths of the engine's records below a folder: every one, or its stubs
// only.
class RecordPaths : public OvFsDbEnumListener {
public:
    explicit RecordPaths(bool stubsOnly) : m_stubsOnly(stubsOnly) {}
    void handleFsInfo(std::unique_ptr<OvFsInfo> info) override
    {
        // The record is owned by this call and freed when it returns, so only its path is kept, as
        // a string.
        if (info && (!m_stubsOnly || OvFsSyncEngine::isStub(*info)))
            paths.push_back(ovToOsString(info->getFsPath()));
    }
    std::vector<std::string> paths;

private:
    bool m_stubsOnly;
};

// The root mapped at exactly the folded path.
class RootAtPath : public OvFsRootFolderMap::DescendantsFunctor {
public:
    explicit RootAtPath(const OvString& path) : m_path(path) {}
    void operator()(const OvDsId& id, const OvString& rootPath) override
    {
        // The comparison is exact and respects case, so the path must be folded before it is
        // passed in. The root stays empty when nothing matches, which is how the caller recognises
        // a miss.
        if (rootPath == m_path)
            root = id;
    }
    OvDsId root;

private:
    OvString m_path;
};

} // namespace

// Returns false for a command it does not know or whose arguments are missing. The manager is
// fetched anew for each command, since it can be null until the engine has been started.
bool OvTestClientEngine::handleFs(const std::string& command, std::istream& in)
{
    OvFsManager* manager = OvFsManager::instance();
    std::string path;
    double seconds = 0;
    if (command == "fsstart") {
        if (!(in >> seconds))
            seconds = 60;
        startEngine(seconds);
    } else if (command == "fshold" && (in >> seconds)) {
        // The start step of that number waits at its beginning until the
        // engine is stopped (quit): a stop at that point of the start.
        OvFsManager::holdStepUntilStop(static_cast<int>(seconds));
        // The hold is set through a static call and needs no manager, so it can be given before
        // fsstart, which is when it matters.
        std::cout << "ok" << std::endl;
    } else if (command == "fsheld" && (in >> seconds)) {
        // Seconds are turned into whole milliseconds, so 2.5 waits for 2500.
        const bool held = manager && manager->waitForHeldStep(static_cast<int>(seconds * 1000));
        std::cout << (held ? "ok" : manager ? "error time-out" : "error not started") << std::endl;
    } else if (command == "fsstate") {
        if (manager && manager->getState() != OvFsManager::State::NotStarted)
            std::cout << "recochid " << manager->getReconcileChid() << "\n";
        std::cout << "ok " << (manager ? ovToOsString(manager->describeState()) : std::string("not started"))
                  << std::endl;
    } else if (command == "fsdump") {
        dumpEngine();
    } else if (command == "fsidle" && (in >> seconds)) {
        const bool idle = manager && waitUntil(seconds, [&] { return manager->isIdle(); }, 20);
        std::cout << (idle ? "ok" : manager ? "error time-out" : "error not started") << std::endl;
    } else if (command == "fsroots") {
        size_t count = 0;
        if (!(in >> count >> seconds))
            count = 0;
        std::list<OvString> paths;
        // "fsroots 2 10" waits up to 10 seconds for exactly two roots, while "fsroots" alone
        // accepts whatever is there at the first look, because seconds is then 0. The list is
        // emptied on each try so that paths from an earlier one are not counted again.
        const bool found = manager && waitUntil(seconds, [&] {
                               paths.clear();
                               manager->getRootFolderMap().getRootPathsUnder(L"/", paths);
                               return paths.size() == count || seconds <= 0;
                           }, 20);
        // Printed after a time-out too, so a failing test shows which roots were there.
        for (const OvString& root : paths)
            std::cout << "root " << ovToOsString(root) << "\n";
        std::cout << (found ? "ok" : manager ? "error time-out" : "error not started") << std::endl;
    } else if (command == "fsrecord" && (in >> path)) {
        if (!manager) {
            std::cout << "error not started" << std::endl;
            return true;
        }
        if (!(in >> seconds))
            seconds = 0;
        // Records are looked up by the upper-case form of the path, so the caller may type it in
        // any case.
        OvString folded = ovFromOsString(path);
        OvFileNameHandler::toUpperCase(folded);
        std::unique_ptr<OvFsInfo> record;
        const bool found = waitUntil(seconds, [&] {
            return manager->getFsDb().get(folded, record) == OV_DB_SUCCESS && record;
        }, 20);
        if (found) {
            std::cout << "record " << ovToOsString(record->getDsId().getPath()) << " "
                      << ovToOsString(record->getFileKey()) << "\n";
            std::cout << "stat fsid " << record->getFsId() << " size " << record->getFileSize() << " mtime "
                      << record->getLastWriteTime() << "\n";
        }
        // Without a waiting time a missing record is no error: the answer is a bare "ok", and the
        // absence of the "record" line is what tells the caller. With a waiting time it becomes a
        // time-out.
        std::cout << (found || seconds <= 0 ? "ok" : "error time-out") << std::endl;
    } else if (command == "fscut" && (in >> path)) {
        // The variable path holds the step here, and the folder is the second word: "fscut link
        // /home/a/sync" arms the link step for files directly in that folder. A missing folder
        // gets the same error as an unknown step. Once the armed step happens the process is
        // killed, so no further answer arrives.
        std::string folder;
        in >> folder;
        std::cout << (!folder.empty() && ovtestclient::armCut(path, folder) ? "ok" : "error no such step")
                  << std::endl;
    } else if ((command == "fsstubs" || command == "fsrecords") && (in >> path)) {
        if (!manager) {
            std::cout << "error not started" << std::endl;
            return true;
        }
        OvString folded = ovFromOsString(path);
        OvFileNameHandler::toUpperCase(folded);
        const bool stubsOnly = command == "fsstubs";
        RecordPaths records(stubsOnly);
        // The paths are collected during the enumeration and printed afterwards; those gathered
        // before a failure still appear ahead of the error status.
        const OvDatabaseStatus status = manager->getFsDb().dump(folded, records);
        for (const std::string& record : records.paths)
            std::cout << (stubsOnly ? "stub " : "record ") << record << "\n";
        std::cout << (status == OV_DB_SUCCESS ? "ok" : "error status " + std::to_string(status)) << std::endl;
    } else if (command == "fsprobe" && (in >> path)) {
        if (!manager) {
            std::cout << "error not started" << std::endl;
        } else if (path == "start") {
            // A second start replaces a running probe, whose destructor joins its thread; the
            // figures it had gathered are lost.
            m_probe = std::make_shared<ThreadProbe>(manager->getFsTaskManager());
            std::cout << "ok" << std::endl;
        } else if (path == "stop" && m_probe) {
            // The figures are taken before the probe is dropped. "ok 12.5 340" means a longest
            // wait of 12.5 ms over 340 probes.
            const std::pair<double, uint64_t> result = m_probe->stop();
            m_probe.reset();
            std::cout << "ok " << result.first << " " << result.second << std::endl;
        } else {
            std::cout << "error no probe" << std::endl;
        }
    } else if (command == "fsmessages") {
        // There is no publisher until a start has been attempted with a workspace set; until then
        // the answer is a bare "ok".
        if (m_publisher) {
            for (const std::string& message : m_publisher->messages())
                std::cout << "message " << message << "\n";
        }
        std::cout << "ok" << std::endl;
    } else if ((command == "fsstop" || command == "fsexclude") && (in >> path)) {
        if (!manager) {
            std::cout << "error not started" << std::endl;
            return true;
        }
        OvString folded = ovFromOsString(path);
        OvFileNameHandler::toUpperCase(folded);
        OvFsRootsManager& roots = manager->getRootsManager();
        // Excluding needs only the folded path, whereas stopping also needs the identifier of the
        // root, which is looked up below.
        if (command == "fsexclude") {
            roots.excludeFolder(folded);
            std::cout << "ok" << std::endl;
            return true;
        }
        RootAtPath found(folded);
        manager->getRootFolderMap().enumerateRoots(folded, found);
        // An empty identifier means that no root is mapped at exactly this path; a folder inside a
        // root is refused as well. The message repeats the path as typed, not the folded form.
        if (found.root.isEmpty()) {
            std::cout << "error not a root: " << path << std::endl;
            return true;
        }
        roots.stopSyncRoot(found.root, folded, nullptr, false, false);
        std::cout << "ok" << std::endl;
    } else {
        return false;
    }
    return true;
}

void OvTestClientEngine::startEngine(double seconds)
{
    if (m_workspace.isEmpty()) {
        std::cout << "error no workspace" << std::endl;
        return;
    }
    // Created once and kept for later starts, so messages recorded during an earlier attempt can
    // still be read.
    if (!m_publisher)
        m_publisher = new RecordingPublisher();
    const int32_t status =
        OvFsClientStart::start(ovFromOsString(m_dataDirectory), OvDsId(m_workspace.getPath()), m_publisher);
    // A non-zero status ends the command here; waitForStart is reached only after an accepted
    // start, when the manager is expected to exist and is dereferenced without a check.
    if (status != 0) {
        std::cout << "error status " << status << std::endl;
        return;
    }
    OvFsManager& manager = *OvFsManager::instance();
    // Any state but Running counts as a failure, including a start still in progress when the time
    // is up; the printed description tells which it was.
    const OvFsManager::State state = manager.waitForStart(static_cast<int>(seconds * 1000));
    if (state == OvFsManager::State::Running)
        std::cout << "ok" << std::endl;
    else
        std::cout << "error " << ovToOsString(manager.describeState()) << std::endl;
}

void OvTestClientEngine::dumpEngine()
{
    OvFsManager* manager = OvFsManager::instance();
    if (!manager) {
        std::cout << "error not started" << std::endl;
        return;
    }
    const std::string file = m_dataDirectory + "/fsdump.xml";
    // Removes the result of an earlier dump, so that old content cannot be read back as if it were
    // new.
    std::remove(file.c_str());
    {
        // The block destroys both dumps before the file is opened for reading, so whatever they
        // write when they end is already in it.
        OvAuditDump dump;
        OvAuditDump dirs;
        // The second dump goes to a file of its own, which stays in the data directory and is not
        // printed.
        if (!dump.begin(ovFromOsString(file)) || !dirs.begin(ovFromOsString(m_dataDirectory + "/fsdump-dirs.xml"))) {
            std::cout << "error no dump file" << std::endl;
            return;
        }
        manager->auditDump(dump, dirs);
    }
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        std::cout << line << "\n";
    std::cout << "ok" << std::endl;
}

std::string OvTestClientEngine::folderOf(const std::string& name)
{
    std::unique_ptr<OvRecord> record;
    // Reads the stored record directly from the local volume. Any status but OK gives the empty
    // text that callers take as "no folder".
    if (localVolume()->getRecord(superToken(), OvDsId(pathOf(name)), record) != OvVolume::VOL_STATUS_OK || !record)
        return std::string();
    std::unique_ptr<OvDatastoreObject> object = OvDatastoreObject::instantiate(*record);
    const OvRefVectorMembership* membership =
        object ? object->findMembership(OvPath(), OvFolder::kChildVector, false) : nullptr;
    // The membership points into the object, so the path is copied into a string before the object
    // is destroyed on return.
    return membership ? ovToOsString(membership->getVectorPath().getPath()) : std::string();
}

std::string OvTestClientEngine::bindWorkspace(const std::string& name)
{
    // The stored workspace keeps what it holds (its root folders, its name);
    // only its binding changes.
    OvWorkspace workspace;
    if (!loadObject(name, workspace)) {
        // Starts again from a fresh workspace, so that nothing a failed load may have left behind
        // gets stored under the new path.
        workspace = OvWorkspace();
        workspace.setPath(OvPath(pathOf(name)));
        workspace.setDn(ovFromOsString(name));
    }
    // The binding exists only in memory until the save below, so a failure here leaves the stored
    // workspace as it was.
    if (!workspace.bindToThisComputer())
        return "error no identity";
    return saveObject(workspace, OvString()) == "ok " ? "ok" : "error not saved";
}

// Loads the root folder, or prepares a new one, lets the callback alter it and saves it. The
// callback returns an empty text to go ahead, or an error text that is handed back as the answer,
// with the changes dropped.
std::string OvTestClientEngine::changeRootFolder(const std::string& name,
                                                 const std::function<std::string(OvRootFolder&)>& change)
{
    OvRootFolder root;
    if (!loadObject(name, root)) {
        // A root folder not stored yet starts with its short name as display name; the callback
        // may overwrite it, as rootname does. It comes into being only if the callback succeeds.
        root.setPath(OvPath(pathOf(name)));
        root.setDn(ovFromOsString(name));
    }
    const std::string changed = change(root);
    if (!changed.empty())
        return changed;
    const std::string saved = saveObject(root, OvString());
    return saved == "ok " ? "ok" : saved;
}

void OvTestClientEngine::printRootFolder(const std::string& name, size_t mappings, double seconds)
{
    OvRootFolder root;
    const bool anyMappings = mappings == std::numeric_limits<size_t>::max();
    // Each try loads the object again, so a mapping stored meanwhile is seen, and root ends up
    // holding the version that met the condition. When a count was asked for, a missing object and
    // a wrong count both end as a time-out.
    const bool found = waitUntil(
        seconds,
        [&] { return loadObject(name, root) && (anyMappings || root.getWorkspaceMap().size() == mappings); }, 20);
    if (!found) {
        std::cout << (anyMappings ? "error not found" : "error time-out") << std::endl;
        return;
    }
    // Workspaces by their names under the working path; a portable text's
    // lines joined with '|'.
    const OvString base = workingPath() + L"/";
    // If the working path were /ov/7, "/ov/7/desk" would print as "desk", while "/ov/8/desk" would
    // stay whole. An identifier shorter than the base simply does not match.
    const auto shortName = [&](const OvString& id) {
        return ovToOsString(id.compare(0, base.size(), base) == 0 ? id.substr(base.size()) : id);
    };
    std::unique_ptr<OvRootFolder::MappingCursor> cursor = root.createMappingCursor();
    // The cursor starts before the first mapping, so next() has to succeed before anything is read
    // from it.
    while (cursor->next()) {
        const OvString display = cursor->getDisplayPath();
        // A "-" stands for an empty display path, so the line keeps its number of columns when it
        // is split at spaces.
        std::cout << "map_ws " << shortName(cursor->getWorkspaceId().getPath()) << " "
                  << ovToOsString(cursor->getLocalPath()) << " " << (display.empty() ? "-" : ovToOsString(display))
                  << "\n";
    }
    for (const auto& entry : root.getPortableMap()) {
        std::string text = ovToOsString(entry.second);
        std::replace(text.begin(), text.end(), '\n', '|');
        std::cout << "map_ap " << shortName(entry.first) << " " << text << "\n";
    }
    for (const OvString& excluded : root.getExclusions(false))
        std::cout << "vec_sf " << ovToOsString(excluded) << "\n";
    std::cout << "ok" << std::endl;
}
