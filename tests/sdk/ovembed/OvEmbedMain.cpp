// ovembed: a program that embeds the core through the client API alone, as
// the GUI does: it sees only the API's headers and links the library. Its
// main thread is its notification thread: a manual notification policy
// whose helper signals an eventfd, polled with standard input by the one
// loop, as a GUI's event loop would. Started as
//
//     ovembed DATA-DIR HOST PORT [START-MODE]
//
// (START-MODE: the client's start mode, 0 Berkeley DB databases, the
// default, or 1 in-memory ones)
// it prints "ready" and answers commands on standard input, one per line,
// each with zero or more data lines and a last line that begins with "ok" or
// "error". What the core tells the program (connection codes, sessions,
// status events, quota, log requests) becomes event lines, kept in order
// until a wait prints them:
//
//     credentials USER PASSWORD   the manual handler's answer to the login's
//                                 request, now or when it comes
//     connect                     ok, or "error <connect's code>"
//     wait EVENT SECONDS          runs the loop until an event line that
//                                 begins with the words EVENT (one or more)
//                                 arrives; prints every event line up to it,
//                                 then ok, or "error time-out"
//     events                      the event lines not printed yet, then ok
//     session                     ok user_id=N user=NAME display=NAME
//     quota                       ok quota=N usage=N
//     logsent PATH WORKSPACE      acknowledges a log request (the save is
//                                 answered before ok)
//     checkpoint                  ok <checkpointDatabases' code>
//     user                        ok <the client's user name>
//     workspaces                  makes the folder module's workspaces view
//                                 (before connect: the module opens it when
//                                 the client starts it)
//     createlocal NAME            the workspaces view's createLocalWorkspace
//     startfssync                 the workspaces view's startFsSync
//     rootfolders                 makes a root-folders view on the session
//     foldersview                 makes a folders view of every folder on the
//                                 session
//     closefolders                gives the folders view back to the module
//     binid                       ok <the folder module's recycle-bin folder id>
//     deepstoreid                 ok <the folder module's Deepstore id>
//     deletedview PATH            makes a deleted-files view (every item) of
//                                 the folder at PATH on the session
//     addroot NAME LOCAL-PATH     a new root folder NAME of the local workspace
//                                 (the root-folders view's newRootFolder),
//                                 mapped there to LOCAL-PATH (the workspace's
//                                 addRootFolder) and saved (the session's
//                                 saveRecord): ok <its datastore path>, or
//                                 "error <the step that failed>"
//     rootlocal PATH              ok <the fs-sync module's local path of the
//                                 root folder at PATH>, or ok none
//     openfolder PATH MODE        the files view's openFolder (the view is
//                                 made on the session at its first use)
//     stopsync PATH LOCAL-PATH    the fs-sync module's stopSyncingRoot of the
//                                 root folder at PATH, with a status listener
//     addcontact [ADDRESS]        ok <addContact's code> (no address: empty)
//     findcontact ADDRESS         ok <the found contact's address>, or ok none
//     removecontact ADDRESS       ok once the removal was asked for
//     accepted                    the accepted-shares group's addresses, one
//                                 a line, then ok; "ok none" before the group
//     rootsync                    registers for root folder sync completion
//                                 (a new registration replaces the last)
//     unrootsync                  unregisters
//     (the file commands: OvEmbedFiles.h)
//
//   sharing and contact groups:
//     groups                      the contact groups' names, one a line,
//                                 then ok
//     addgroup NAME               ok <addContactGroup's code>
//     removegroup NAME            ok once the group's removal was asked for
//                                 (NAME: the rest of the line)
//     haverecord PATH SECONDS     runs the loop until the record at the
//                                 datastore path can be loaded (a files
//                                 view's addObject): ok, or "error time-out"
//
//     quit                        deletes the client, its modules, handler
//                                 and policy, and ends with 0
//
// Event lines:
//
//     connection CODE
//     session created main|other  (the thread it arrived on)
//     session ended
//     status connected=0|1 uploads=N downloads=N  (the transfers listed)
//     quota available
//     quota updated QUOTA USAGE
//     logrequest ready
//     logrequest PATH WORKSPACE pending=0|1 audit=0|1
//     workspace CHANGE NAME       (workspaces and root-folders views)
//     rootfolder CHANGE NAME
//     workspaces complete|needed 0|needed 1
//     rootfolders complete
//     folders complete
//     files complete
//     folder CHANGE NAME          (the folders view)
//     deleted CHANGE NAME         (the deleted-files view; folders and files)
//     deleted complete
//     file CHANGE NAME            (the files view)
//     filemember CHANGE FOLDER FILE  (the files view's membership changes)
//     syncstatus STATUS PATH      (a root folder's stop; PATH may be empty)
//     contacts ready
//     contact ADDRESS CHANGE
//     contactgroup NAME CHANGE
//     member GROUP ADDRESS CHANGE
//     rootsync 0|1 main|other     (with a standard root folder unlinked; the
//                                 thread it arrived on)
//
// Texts cross the API as one UTF-16 unit per wchar_t; this program converts
// at its own boundary, to and from UTF-8.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OvAuthInfo.h"
#include "OvClient.h"
#include "OvConnectionListener.h"
#include "OvContactIterator.h"
#include "OvContactListener.h"
#include "OvContactModule.h"
#include "OvExportedContact.h"
#include "OvExportedContactGroup.h"
#include "OvFactory.h"
#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvExportedWorkspace.h"
#include "OvFileTransferStatus.h"
#include "OvFolderListener.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "OvFsSyncModule.h"
#include "OvFsSyncStatusListener.h"
#include "OvLogRequestListener.h"
#include "OvLogRequestModule.h"
#include "OvManualAuthHandler.h"
#include "OvQuotaListener.h"
#include "OvQuotaModule.h"
#include "OvRootFolderSyncCompleteListener.h"
#include "OvSdkFsSyncStatusEvent.h"
#include "OvSdkStatusEvent.h"
#include "OvSdkStatusListener.h"
#include "OvSession.h"
#include "OvSessionListener.h"
#include "OvThreadNotificationHelper.h"
#include "OvThreadNotificationPolicy.h"

namespace {

// UTF-8 to one UTF-16 unit per wchar_t; a malformed byte becomes U+FFFD.
std::wstring toApi(const std::string& text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (byte < 0x80) {
            code = byte;
        } else if ((byte >> 5) == 0x6 || (byte >> 4) == 0xE || (byte >> 3) == 0x1E) {
            length = (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : 4;
            code = byte & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) {
                const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
                if ((next >> 6) != 0x2) {
                    code = 0xFFFD;
                    length = k;
                    break;
                }
                code = (code << 6) | (next & 0x3F);
            }
        }
        i += length;
        if (code >= 0x10000 && code <= 0x10FFFF) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code > 0x10FFFF ? 0xFFFD : code));
        }
    }
    return out;
}

void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// One UTF-16 unit per wchar_t to UTF-8; null is the empty text.
std::string fromApi(const wchar_t* text)
{
    std::string out;
    for (size_t i = 0; text && text[i] != 0; ++i) {
        uint32_t code = static_cast<uint32_t>(text[i]) & 0xFFFF;
        const uint32_t next = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
        if (code >= 0xD800 && code < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        appendUtf8(out, code);
    }
    return out;
}

// A text the core made for the program, freed here.
std::string takeApi(wchar_t* text)
{
    std::unique_ptr<wchar_t[]> owned(text);
    return fromApi(owned.get());
}

// The event lines, in arrival order. Connection codes arrive on core
// threads; everything else on the main thread. Every add wakes the loop.
class EmbedEvents {
public:
    explicit EmbedEvents(int wakeFd) : m_wakeFd(wakeFd) {}

    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        }
        wake();
    }
    void wake() const
    {
        const uint64_t one = 1;
        // A full counter still wakes the loop; nothing to do on failure.
        if (::write(m_wakeFd, &one, sizeof one) < 0) {
        }
    }
    bool next(std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_lines.empty())
            return false;
        line = m_lines.front();
        m_lines.pop_front();
        return true;
    }

private:
    const int m_wakeFd;
    std::mutex m_lock;
    std::deque<std::string> m_lines;
};

} // namespace

#include "OvEmbedFiles.h"

namespace {

// The policy's helper: posts a wake-up to the loop, never blocks.
class EmbedWakeup : public OV::OvThreadNotificationHelper {
public:
    EmbedWakeup(EmbedEvents& events, std::thread::id mainThread) : m_events(events), m_mainThread(mainThread) {}
    void notificationsPending(OV::OvThreadNotificationPolicy*) override { m_events.wake(); }
    bool isNotificationThread() override { return std::this_thread::get_id() == m_mainThread; }

private:
    EmbedEvents& m_events;
    const std::thread::id m_mainThread;
};

// Every listener of the program in one object: each callback becomes an
// event line.
class EmbedListeners : public OV::OvConnectionListener,
                       public OV::OvFolderListener,
                       public OV::OvSessionListener,
                       public OV::OvStatusListener,
                       public OV::OvQuotaListener,
                       public OV::OvLogRequestListener,
                       public OV::OvContactListener,
                       public OV::OvFsSyncStatusListener {
public:
    EmbedListeners(EmbedEvents& events, std::thread::id mainThread) : m_events(events), m_mainThread(mainThread) {}

    void connectionStatusChanged(int code) override { m_events.add("connection " + std::to_string(code)); }

    void sessionCreated(OV::OvSession* session) override
    {
        m_session = session;
        m_events.add(std::string("session created ") +
                     (std::this_thread::get_id() == m_mainThread ? "main" : "other"));
    }
    void sessionEnded(OV::OvSession*) override
    {
        m_session = nullptr;
        m_events.add("session ended");
    }

    void statusChanged(const OV::OvStatusEvent* event) override
    {
        std::ostringstream line;
        line << "status connected=" << event->isConnected() << " uploads=" << transfers(event->getUploads())
             << " downloads=" << transfers(event->getDownloads());
        m_events.add(line.str());
    }

    void quotaAvailable() override { m_events.add("quota available"); }
    void quotaUpdated(int64_t quota, int64_t usage) override
    {
        m_events.add("quota updated " + std::to_string(quota) + " " + std::to_string(usage));
    }

    void logRequestsReady() override { m_events.add("logrequest ready"); }
    void handleLogRequest(const wchar_t* recordPath, const wchar_t* workspaceId, bool pending, bool auditToo) override
    {
        m_events.add("logrequest " + fromApi(recordPath) + " " + fromApi(workspaceId) +
                     " pending=" + (pending ? "1" : "0") + " audit=" + (auditToo ? "1" : "0"));
    }

    void updatesComplete(OV::OvView* view) override { m_events.add(viewName(view) + " complete"); }
    void localWorkspaceNeeded(bool found, OV::OvView* view) override
    {
        m_events.add(viewName(view) + " needed " + (found ? "1" : "0"));
    }
    void workspaceChanged(OV::OvWorkspace* workspace, int change, OV::OvView*) override
    {
        m_events.add("workspace " + std::to_string(change) + " " + fromApi(workspace->getDisplayName()));
    }
    void folderChanged(OV::OvFolder* folder, int change, OV::OvView* view) override
    {
        if (view == m_rootFolders)
            m_events.add("rootfolder " + std::to_string(change) + " " + fromApi(folder->getDisplayName()));
        else if (view == m_folders)
            m_events.add("folder " + std::to_string(change) + " " + fromApi(folder->getDisplayName()));
        else if (view == m_deleted)
            m_events.add("deleted " + std::to_string(change) + " " + fromApi(folder->getDisplayName()));
    }
    void fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view) override
    {
        if (view == m_files)
            m_events.add("file " + std::to_string(change) + " " + fromApi(file->getDisplayName()));
        else if (view == m_deleted)
            m_events.add("deleted " + std::to_string(change) + " " + fromApi(file->getDisplayName()));
    }
    void membershipChanged(OV::OvFolder* folder, OV::OvFileGroup* file, int change, OV::OvFilesView* view) override
    {
        if (view == m_files)
            m_events.add("filemember " + std::to_string(change) + " " + fromApi(folder->getDisplayName()) + " " +
                         fromApi(file->getDisplayName()));
    }
    void setViews(OV::OvView* workspaces, OV::OvView* rootFolders)
    {
        m_workspaces = workspaces;
        m_rootFolders = rootFolders;
    }
    void setFolderViews(OV::OvView* folders, OV::OvView* files)
    {
        m_folders = folders;
        m_files = files;
    }
    void setDeletedView(OV::OvView* deleted) { m_deleted = deleted; }

    // The stop of one root folder: its path is the one the program gave.
    void followRoot(const std::string& rootPath) { m_stoppingRoot = toApi(rootPath); }
    const wchar_t* getRootPath() override { return m_stoppingRoot.c_str(); }
    void statusChanged(const OV::OvFsSyncStatusEvent* event) override
    {
        m_events.add("syncstatus " + std::to_string(event->getStatus()) + " " + fromApi(event->getPath()));
    }
    void contactsReady() override { m_events.add("contacts ready"); }
    void contactChanged(OV::OvContact* contact, int change) override
    {
        m_events.add("contact " + fromApi(contact->getEmailAddress()) + " " + std::to_string(change));
    }
    void contactGroupChanged(OV::OvContactGroup* group, int change) override
    {
        m_events.add("contactgroup " + fromApi(group->getDisplayName()) + " " + std::to_string(change));
    }
    void contactMembershipChanged(OV::OvContactGroup* group, OV::OvContact* contact, int change) override
    {
        m_events.add("member " + fromApi(group->getDisplayName()) + " " + fromApi(contact->getEmailAddress()) + " " +
                     std::to_string(change));
    }

    OV::OvSession* session() const { return m_session; }

private:
    // Counts the listed transfers, reading each one as a program would.
    static int transfers(OV::OvFileTransferStatusIterator* iterator)
    {
        std::unique_ptr<OV::OvFileTransferStatusIterator> owned(iterator);
        int count = 0;
        while (owned && owned->hasNext()) {
            std::unique_ptr<OV::OvFileTransferStatus> status(owned->next());
            if (!status)
                break;
            ++count;
        }
        return count;
    }

    std::string viewName(OV::OvView* view) const
    {
        if (view == m_workspaces)
            return "workspaces";
        if (view == m_rootFolders)
            return "rootfolders";
        if (view == m_deleted)
            return "deleted";
        return view == m_folders ? "folders" : view == m_files ? "files" : "view";
    }

    EmbedEvents& m_events;
    const std::thread::id m_mainThread;
    OV::OvSession* m_session = nullptr;
    OV::OvView* m_workspaces = nullptr;
    OV::OvView* m_rootFolders = nullptr;
    OV::OvView* m_folders = nullptr;
    OV::OvView* m_files = nullptr;
    OV::OvView* m_deleted = nullptr;
    std::wstring m_stoppingRoot;
};

// Told once that the account's folder records have arrived: the event line
// says with what, and on which thread (the core's own, not the main one).
class EmbedRootSyncListener : public OV::OvRootFolderSyncCompleteListener {
public:
    EmbedRootSyncListener(EmbedEvents& events, std::thread::id mainThread) : m_events(events), m_mainThread(mainThread)
    {
    }
    void rootFolderSyncComplete(bool withRootFolder) override
    {
        m_events.add(std::string("rootsync ") + (withRootFolder ? "1 " : "0 ") +
                     (std::this_thread::get_id() == m_mainThread ? "main" : "other"));
    }

private:
    EmbedEvents& m_events;
    const std::thread::id m_mainThread;
};

// Line-wise standard input, read only when poll says so.
class EmbedInput {
public:
    // False at the end of input.
    bool fill()
    {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
            return true;
        }
    }
    bool line(std::string& out)
    {
        const size_t newline = m_buffer.find('\n');
        if (newline == std::string::npos)
            return false;
        out = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return true;
    }

private:
    std::string m_buffer;
};

class Embed {
public:
    Embed(const std::string& dataDirectory, const std::string& host, int port, int startMode)
        : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_events(m_wakeFd),
          m_listeners(m_events, std::this_thread::get_id())
    {
        m_policy.reset(OV::OvFactory::createManualNotificationPolicy(
            new EmbedWakeup(m_events, std::this_thread::get_id())));
        m_client.reset(OV::OvFactory::createClient(m_policy.get()));
        m_auth.reset(OV::OvFactory::createManualAuthHandler());
        m_quota.reset(OV::OvFactory::createQuotaModule());
        m_logRequests.reset(OV::OvFactory::createLogRequestModule());
        m_folders.reset(OV::OvFactory::createFolderModule());
        m_fsSync.reset(OV::OvFactory::createFsSyncModule());
        m_contacts.reset(OV::OvFactory::createContactModule());
        m_files = std::make_unique<EmbedFiles>(m_events);
        if (!m_client || !m_auth || !m_quota || !m_logRequests || !m_folders || !m_fsSync || !m_contacts ||
            !m_files->module())
            return;
        m_client->addModule(m_files->module());
        m_client->setAuthHandler(m_auth.get());
        m_client->setSessionListener(&m_listeners);
        m_client->addConnectionListener(&m_listeners);
        m_client->setStatusListener(&m_listeners);
        m_quota->addQuotaListener(&m_listeners);
        m_logRequests->setLogRequestListener(&m_listeners);
        m_client->addModule(m_quota.get());
        m_client->addModule(m_logRequests.get());
        m_client->addModule(m_fsSync.get());
        m_client->addModule(m_folders.get());
        m_contacts->setListener(&m_listeners);
        m_client->addModule(m_contacts.get());
        m_client->setConnectionParams(toApi(host).c_str(), port, false, L"ovembed", 1, 0, L"linux");
        m_client->setDataDirectory(toApi(dataDirectory).c_str());
        m_client->setStartMode(startMode);
    }

    // The client is deleted before what it uses: modules, handler, policy.
    ~Embed()
    {
        // Views run on the client's session: they go before the client.
        if (m_fsSync)
            m_fsSync->unregisterStatusListener(&m_listeners);
        if (m_folders) {
            if (m_filesView)
                m_folders->removeFilesView(m_filesView);
            if (m_foldersView)
                m_folders->removeFoldersView(m_foldersView);
            if (m_deletedView)
                m_folders->removeDeletedFilesView(m_deletedView);
            if (m_rootFoldersView)
                m_folders->removeRootFoldersView(m_rootFoldersView);
            if (m_files)
                m_files->close();
            m_folders->stop();
        }
        m_client.reset();
        m_folders.reset();
        m_fsSync.reset();
        m_contacts.reset();
        m_files.reset();
        m_logRequests.reset();
        m_quota.reset();
        m_auth.reset();
        m_policy.reset();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }
    Embed(const Embed&) = delete;
    Embed& operator=(const Embed&) = delete;

    bool usable() const
    {
        return m_wakeFd >= 0 && m_client && m_auth && m_quota && m_logRequests && m_folders && m_fsSync && m_contacts &&
               m_files && m_files->module();
    }

    // Until quit or the end of input.
    void run()
    {
        std::string line;
        for (;;) {
            while (m_input.line(line)) {
                if (!handle(line))
                    return;
            }
            pollfd fds[2] = {{0, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents & POLLIN)
                dispatch();
            if ((fds[0].revents & (POLLIN | POLLHUP)) && !m_input.fill())
                return;
        }
    }

private:
    // The notification thread's turn: the queued callbacks run here.
    void dispatch()
    {
        uint64_t count = 0;
        if (::read(m_wakeFd, &count, sizeof count) < 0) {
        }
        while (m_policy->processNotifications() > 0) {
        }
        std::string event;
        while (m_events.next(event))
            m_seen.push_back(event);
    }

    // Runs the loop, without reading commands, until an event line that
    // begins with the words of prefix has been seen.
    bool waitFor(const std::string& prefix, double seconds)
    {
        return runLoopUntil(seconds, -1, [&] {
            while (!m_seen.empty()) {
                const std::string event = m_seen.front();
                m_seen.pop_front();
                std::cout << event << "\n";
                if (event == prefix || event.compare(0, prefix.size() + 1, prefix + " ") == 0)
                    return true;
            }
            return false;
        });
    }

    // Runs the loop until done holds (true) or the seconds pass (false);
    // done is asked again after every wake-up, and at least every retryMs
    // when that is not negative.
    bool runLoopUntil(double seconds, int64_t retryMs, const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        for (;;) {
            if (done())
                return true;
            int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            if (retryMs >= 0)
                left = std::min(left, retryMs);
            pollfd fd{m_wakeFd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) > 0)
                dispatch();
        }
    }

    bool handle(const std::string& line)
    {
        std::istringstream in(line);
        std::string command, a, b;
        in >> command;
        if (command == "quit") {
            std::cout << "ok bye" << std::endl;
            return false;
        }
        if (handleRootSync(command))
            return true;
        if (command == "credentials" && (in >> a >> b)) {
            std::unique_ptr<OV::OvAuthInfo> info(OV::OvFactory::createAuthInfo());
            info->setUserName(toApi(a).c_str());
            info->setPassword(toApi(b).c_str());
            m_auth->setCredentials(info.get());
            std::cout << "ok" << std::endl;
        } else if (command == "connect") {
            const int code = m_client->connect();
            std::cout << (code == 0 ? "ok" : "error " + std::to_string(code)) << std::endl;
        } else if (command == "wait" && (in >> a)) {
            // The words before the last are the event; the last the seconds.
            std::vector<std::string> words{a};
            while (in >> b)
                words.push_back(b);
            double seconds = 0;
            if (words.size() < 2 || !(std::istringstream(words.back()) >> seconds)) {
                std::cout << "error usage" << std::endl;
                return true;
            }
            words.pop_back();
            std::string prefix;
            for (const std::string& word : words)
                prefix += (prefix.empty() ? "" : " ") + word;
            std::cout << (waitFor(prefix, seconds) ? "ok" : "error time-out") << std::endl;
        } else if (command == "events") {
            dispatch();
            while (!m_seen.empty()) {
                std::cout << m_seen.front() << "\n";
                m_seen.pop_front();
            }
            std::cout << "ok" << std::endl;
        } else if (command == "session") {
            OV::OvSession* session = m_listeners.session();
            if (!session)
                std::cout << "error no session" << std::endl;
            else
                std::cout << "ok user_id=" << session->getUserId() << " user=" << fromApi(session->getUserName())
                          << " display=" << fromApi(session->getDisplayName()) << std::endl;
        } else if (command == "quota") {
            std::cout << "ok quota=" << m_quota->getQuota() << " usage=" << m_quota->getUsage() << std::endl;
        } else if (command == "logsent" && (in >> a >> b)) {
            m_logRequests->logSent(toApi(a).c_str(), toApi(b).c_str());
            std::cout << "ok" << std::endl;
        } else if (command == "checkpoint") {
            std::cout << "ok " << m_client->checkpointDatabases() << std::endl;
        } else if (command == "addcontact") {
            in >> a;
            std::cout << "ok " << m_contacts->addContact(toApi(a).c_str(), L"", L"") << std::endl;
        } else if (command == "findcontact" && (in >> a)) {
            std::unique_ptr<OV::OvContact> found(m_contacts->findContact(toApi(a).c_str()));
            std::cout << "ok " << (found ? fromApi(found->getEmailAddress()) : "none") << std::endl;
        } else if (command == "removecontact" && (in >> a)) {
            m_contacts->removeContact(toApi(a).c_str());
            std::cout << "ok" << std::endl;
        } else if (command == "accepted") {
            std::unique_ptr<OV::OvContactIterator> members(m_contacts->getAcceptedShareContacts());
            if (!members) {
                std::cout << "ok none" << std::endl;
                return true;
            }
            while (members->hasNext()) {
                std::unique_ptr<OV::OvContact> contact(members->next());
                if (contact)
                    std::cout << fromApi(contact->getEmailAddress()) << "\n";
            }
            std::cout << "ok" << std::endl;
        } else if (command == "user") {
            std::cout << "ok " << takeApi(m_client->getUserName()) << std::endl;
        } else if (command == "workspaces") {
            m_workspacesView = m_folders->createWorkspacesView(&m_listeners, m_fsSync.get());
            m_listeners.setViews(m_workspacesView, m_rootFoldersView);
            std::cout << (m_workspacesView ? "ok" : "error no view") << std::endl;
        } else if (command == "createlocal" && (in >> a) && m_workspacesView) {
            m_workspacesView->createLocalWorkspace(1, toApi(a).c_str());
            std::cout << "ok" << std::endl;
        } else if (command == "startfssync" && m_workspacesView) {
            m_workspacesView->startFsSync();
            std::cout << "ok" << std::endl;
        } else if (command == "rootfolders") {
            m_rootFoldersView = m_folders->createRootFoldersView(&m_listeners, m_listeners.session());
            m_listeners.setViews(m_workspacesView, m_rootFoldersView);
            std::cout << (m_rootFoldersView ? "ok" : "error no view") << std::endl;
        } else if (m_files->handle(command, in, *m_client, *m_folders, m_listeners.session())) {
        } else if (command == "foldersview") {
            OV::OvFoldersView* view = nullptr;
            m_folders->createFoldersView(&m_listeners, m_listeners.session(), view);
            m_foldersView = view;
            m_listeners.setFolderViews(m_foldersView, m_filesView);
            std::cout << (m_foldersView ? "ok" : "error no view") << std::endl;
        } else if (command == "binid") {
            std::cout << "ok " << takeApi(m_folders->getRecycleBinFolderId()) << std::endl;
        } else if (command == "deepstoreid") {
            std::cout << "ok " << takeApi(m_folders->getDeepstoreDsId()) << std::endl;
        } else if (command == "deletedview" && (in >> a)) {
            if (m_deletedView)
                m_folders->removeDeletedFilesView(m_deletedView);
            m_deletedView =
                m_folders->createDeletedFilesView(&m_listeners, m_listeners.session(), toApi(a).c_str(), true);
            m_listeners.setDeletedView(m_deletedView);
            std::cout << (m_deletedView ? "ok" : "error no view") << std::endl;
        } else if (command == "closefolders" && m_foldersView) {
            m_folders->removeFoldersView(m_foldersView);
            m_foldersView = nullptr;
            m_listeners.setFolderViews(m_foldersView, m_filesView);
            std::cout << "ok" << std::endl;
        } else if (command == "addroot" && (in >> a >> b)) {
            std::cout << addRoot(a, b) << std::endl;
        } else if (command == "rootlocal" && (in >> a) && m_rootFoldersView) {
            std::unique_ptr<OV::OvFolder> root(m_rootFoldersView->getRootFolder(toApi(a).c_str()));
            const std::string local = root ? takeApi(m_fsSync->getRootFolderLocalPath(root.get())) : std::string();
            std::cout << "ok " << (local.empty() ? "none" : local) << std::endl;
        } else if (command == "openfolder" && (in >> a >> b)) {
            if (!m_filesView) {
                m_filesView = m_folders->createFilesView(&m_listeners, m_listeners.session());
                m_listeners.setFolderViews(m_foldersView, m_filesView);
            }
            if (!m_filesView) {
                std::cout << "error no view" << std::endl;
                return true;
            }
            m_filesView->openFolder(toApi(a).c_str(), std::atoi(b.c_str()));
            std::cout << "ok" << std::endl;
        } else if (command == "stopsync" && (in >> a >> b)) {
            m_listeners.followRoot(a);
            m_fsSync->stopSyncingRoot(toApi(a).c_str(), toApi(b).c_str(), &m_listeners);
            std::cout << "ok" << std::endl;
        } else if (!handleSharing(command, in)) {
            std::cout << "error unknown command: " << line << std::endl;
        }
        return true;
    }

    // Root folder sync completion: "rootsync" registers (again), "unrootsync"
    // unregisters; the completion arrives as a "rootsync" event line.
    bool handleRootSync(const std::string& command)
    {
        if (command == "rootsync") {
            m_folders->registerForRootFolderSyncCompletion(&m_rootSync);
        } else if (command == "unrootsync") {
            m_folders->unregisterForRootFolderSyncCompletion();
        } else {
            return false;
        }
        std::cout << "ok" << std::endl;
        return true;
    }

    // newRootFolder, addRootFolder and saveRecord, as a program adds a sync
    // folder: the answer line.
    std::string addRoot(const std::string& name, const std::string& localPath)
    {
        OV::OvSession* session = m_listeners.session();
        if (!m_workspacesView || !m_rootFoldersView || !session)
            return "error no views";
        std::unique_ptr<OV::OvWorkspace> workspace(m_workspacesView->getLocalWorkspace());
        if (!workspace)
            return "error no local workspace";
        std::unique_ptr<OV::OvFolder> root(m_rootFoldersView->newRootFolder(workspace->getPath()));
        if (!root)
            return "error newRootFolder";
        root->setDisplayName(toApi(name).c_str());
        const int added = workspace->addRootFolder(root.get(), toApi(localPath).c_str());
        if (added != 0)
            return "error addRootFolder " + std::to_string(added);
        if (!session->saveRecord(root.get()))
            return "error saveRecord";
        return "ok " + fromApi(root->getPath());
    }

    // The sharing and contact-group commands; false when command is none.
    bool handleSharing(const std::string& command, std::istringstream& in)
    {
        std::string a;
        double seconds = 0;
        if (command == "groups") {
            std::unique_ptr<OV::OvContactGroupIterator> groups(m_contacts->getContactGroups());
            while (groups && groups->hasNext()) {
                std::unique_ptr<OV::OvContactGroup> group(groups->next());
                if (group)
                    std::cout << fromApi(group->getDisplayName()) << "\n";
            }
            std::cout << "ok" << std::endl;
        } else if (command == "addgroup" && (in >> a)) {
            std::cout << "ok " << m_contacts->addContactGroup(toApi(a).c_str()) << std::endl;
        } else if (command == "removegroup" && (in >> std::ws, std::getline(in, a))) {
            m_contacts->removeContactGroup(toApi(a).c_str());
            std::cout << "ok" << std::endl;
        } else if (command == "haverecord" && (in >> a >> seconds)) {
            std::cout << (waitForRecord(toApi(a), seconds) ? "ok" : "error time-out") << std::endl;
        } else {
            return false;
        }
        return true;
    }

    // Records reach this computer through the service: polled, the loop
    // running between tries so that callbacks are not held up.
    bool waitForRecord(const std::wstring& path, double seconds)
    {
        if (!m_filesView)
            m_filesView = m_folders->createFilesView(&m_listeners, m_listeners.session());
        if (!m_filesView)
            return false;
        return runLoopUntil(seconds, 50, [&] { return m_filesView->addObject(path.c_str()); });
    }

    const int m_wakeFd;
    EmbedEvents m_events;
    EmbedListeners m_listeners;
    // Outlives the folder module, which calls it.
    EmbedRootSyncListener m_rootSync{m_events, std::this_thread::get_id()};
    EmbedInput m_input;
    std::deque<std::string> m_seen;
    std::unique_ptr<OV::OvThreadNotificationPolicy> m_policy;
    std::unique_ptr<OV::OvManualAuthHandler> m_auth;
    std::unique_ptr<OV::OvQuotaModule> m_quota;
    std::unique_ptr<OV::OvLogRequestModule> m_logRequests;
    std::unique_ptr<OV::OvFolderModule> m_folders;
    std::unique_ptr<OV::OvFsSyncModule> m_fsSync;
    OV::OvWorkspacesView* m_workspacesView = nullptr;
    OV::OvRootFoldersView* m_rootFoldersView = nullptr;
    OV::OvFoldersView* m_foldersView = nullptr;
    OV::OvFilesView* m_filesView = nullptr;
    OV::OvDeletedFilesView* m_deletedView = nullptr;
    std::unique_ptr<OV::OvContactModule> m_contacts;
    std::unique_ptr<EmbedFiles> m_files;
    std::unique_ptr<OV::OvClient> m_client;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: ovembed DATA-DIR HOST PORT [START-MODE]" << std::endl;
        return 2;
    }
    {
        Embed embed(argv[1], argv[2], std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0);
        if (!embed.usable()) {
            std::cerr << "ovembed: the core made no client" << std::endl;
            return 2;
        }
        std::cout << "ready" << std::endl;
        embed.run();
    }
    // The core's services are process-wide and outlive the client: their
    // threads may still hold what they were given, so the process ends
    // without running the static destructors.
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(0);
}
