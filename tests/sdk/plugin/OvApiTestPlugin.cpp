// A plug-in as a GUI deliverable is one: a shared object built against the
// client API's headers alone, holding no copy of the core, loaded with
// dlopen by a program that has the core. It implements every listener the
// API lets a program give, and drives every creator and every module
// operation that works without a server, reporting what went wrong.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

#include "OvAuthInfo.h"
#include "OvClient.h"
#include "OvConnectionListener.h"
#include "OvContactListener.h"
#include "OvContactModule.h"
#include "OvFactory.h"
#include "OvFileModule.h"
#include "OvFileRequestListener.h"
#include "OvFileTransferListener.h"
#include "OvFolderListener.h"
#include "OvFolderModule.h"
#include "OvFolderUtil.h"
#include "OvFolderViews.h"
#include "OvFsSyncMigrationProgressListener.h"
#include "OvFsSyncModule.h"
#include "OvFsSyncStatusListener.h"
#include "OvFsUiMessagePublisher.h"
#include "OvLogRequestListener.h"
#include "OvLogRequestModule.h"
#include "OvManualAuthHandler.h"
#include "OvQuotaListener.h"
#include "OvQuotaModule.h"
#include "OvRootFolderSyncCompleteListener.h"
#include "OvSdkStatusListener.h"
#include "OvSdkUpdateHandler.h"
#include "OvSession.h"
#include "OvSessionListener.h"
#include "OvSharingModule.h"
#include "OvThreadNotificationHelper.h"
#include "OvThreadNotificationPolicy.h"
#include "OvURLModule.h"

// C linkage keeps the symbol name unmangled, so a program can find the function with dlsym by its
// plain name. Default visibility keeps it exported even when the rest of the plug-in is built with
// hidden visibility.
#define OV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Interfaces keep a public assignment (and copy construction, shown by the
// copies of the listeners below): a program may copy its own listeners.
static_assert(std::is_copy_assignable<OV::OvClient>::value, "OvClient assignable");
static_assert(std::is_copy_assignable<OV::OvSession>::value, "OvSession assignable");
static_assert(std::is_copy_assignable<OV::OvFolderModule>::value, "OvFolderModule assignable");
static_assert(std::is_copy_assignable<OV::OvFolderListener>::value, "OvFolderListener assignable");
// An abstract class or one with a protected constructor gives false here. Listeners in this file
// are therefore built through their derived classes.
static_assert(!std::is_default_constructible<OV::OvFolderListener>::value,
              "only a program's own folder listener is made");
// A view cannot be deleted by the plug-in, because its destructor is not reachable from here.
// runModules hands its view back with removeFilesView instead.
static_assert(!std::is_destructible<OV::OvFilesView>::value, "views go back through the module");
// decltype of a constant includes its const, so remove_cv has to strip it before the comparison
// with int64_t can hold. The type is tested as well as the value because an int of -1 would
// compare equal to -1 too.
static_assert(std::is_same<std::remove_cv<decltype(OV::OvQuotaModule::QUOTA_UNLIMITED)>::type, int64_t>::value &&
                  OV::OvQuotaModule::QUOTA_UNLIMITED == -1,
              "unlimited quota is a 64-bit -1");
static_assert(std::is_same<std::remove_cv<decltype(OV::OvLogRequestModule::LOG_REQUEST_UNLIMITED)>::type,
                           int64_t>::value &&
                  OV::OvLogRequestModule::LOG_REQUEST_UNLIMITED == -1,
              "unlimited log requests is a 64-bit -1");

// Instances are made with new and passed straight to createManualNotificationPolicy; the plug-in
// keeps no pointer to them and never deletes them.
class PluginHelper : public OV::OvThreadNotificationHelper {
public:
    // Pending work is not scheduled from here, so a manual policy is drained only where
    // processNotifications is called directly, as runPolicies does.
    void notificationsPending(OV::OvThreadNotificationPolicy*) override {}
    // Answers yes on whichever thread asks, so no caller is told that it is on the wrong one.
    bool isNotificationThread() override { return true; }
};

// A complete policy that reports itself enabled, yet is written outside the core. runPolicies uses
// it to show that createClient and createSession turn down a policy they did not make.
class PluginPolicy : public OV::OvThreadNotificationPolicy {
public:
    int processNotifications() override { return 0; }
    bool isEnabled() override { return true; }
    // The argument is dropped: isEnabled still returns true after setEnabled(false).
    void setEnabled(bool) override {}
};

// A session the core did not create. checkModuleBase passes it to start() to see which modules
// refuse it, so its methods give empty but well-formed answers.
class PluginSession : public OV::OvSession {
public:
    bool saveRecord(OV::OvRecord*) override { return false; }
    bool removeRecord(const wchar_t*) override { return false; }
    // The policy is a member, so the pointer is valid only as long as this session lives, and the
    // caller must not delete it.
    OV::OvThreadNotificationPolicy* getNotificationPolicy() override { return &m_policy; }
    wchar_t* signString(const wchar_t*) override { return nullptr; }
    // A string literal has static storage: the result is never null and must not be freed.
    const wchar_t* getUserName() override { return L""; }
    const wchar_t* getDisplayName() override { return L""; }
    int getUserId() override { return -1; }

private:
    PluginPolicy m_policy;
};

class PluginAuthHandler : public OV::OvAuthHandler {
public:
    // Declines the request and leaves the info untouched, unlike the manual handler in
    // runCredentials, which is expected to fill it in and return true.
    bool authRequested(OV::OvAuthInfo*) override { return false; }
};

class PluginSessionListener : public OV::OvSessionListener {
public:
    void sessionCreated(OV::OvSession*) override {}
    void sessionEnded(OV::OvSession*) override {}
};

class PluginConnectionListener : public OV::OvConnectionListener {
public:
    void connectionStatusChanged(int) override {}
};

class PluginStatusListener : public OV::OvStatusListener {
public:
    void statusChanged(const OV::OvStatusEvent*) override {}
};

class PluginQuotaListener : public OV::OvQuotaListener {
public:
    void quotaAvailable() override {}
    void quotaUpdated(int64_t, int64_t) override {}
};

class PluginLogRequestListener : public OV::OvLogRequestListener {
public:
    void logRequestsReady() override {}
    void handleLogRequest(const wchar_t*, const wchar_t*, bool, bool) override {}
};

class PluginUpdateHandler : public OV::OvUpdateHandler {
public:
    bool updateRequired(const wchar_t*, bool) override { return false; }
    void handleUpdateError() override {}
    void showInstallationDialog() override {}
    void closeInstallationDialog() override {}
};

class PluginCompleteListener : public OV::OvRootFolderSyncCompleteListener {
public:
    void rootFolderSyncComplete(bool) override {}
};

class PluginFsStatusListener : public OV::OvFsSyncStatusListener {
public:
    // Null means this listener names no root. The object is only ever passed to
    // unregisterStatusListener in this file.
    const wchar_t* getRootPath() override { return nullptr; }
    void statusChanged(const OV::OvFsSyncStatusEvent*) override {}
};

class PluginMigrationListener : public OV::OvFsSyncMigrationProgressListener {
public:
    // Progress is a type nested in the base class, so it needs no qualification here.
    void progressUpdate(Progress, const wchar_t*, int64_t) override {}
};

class PluginMessagePublisher : public OV::OvFsUiMessagePublisher {
public:
    // The last argument is a callback object nested in the base class. It is neither called nor
    // kept, so whoever waits on it hears nothing from this publisher.
    void showMessage(const wchar_t*, const wchar_t*, const wchar_t*, Listener*) override {}
};

// In part: the other callbacks keep the core's exported defaults.
class PluginFolderListener : public OV::OvFolderListener {
public:
    // Callbacks that are not overridden still need an entry in this class's virtual table, which
    // refers to the core's definitions. If the core stopped exporting one of them, the plug-in
    // would fail to link or load.
    void updatesComplete(OV::OvView*) override {}
    void localWorkspaceNeeded(bool, OV::OvView*) override {}
};

// In part: handleError keeps the core's exported default.
class PluginFileRequestListener : public OV::OvFileRequestListener {
public:
    // The group, the info and the path are ignored and none is freed or stored.
    void requestComplete(OV::OvFileGroup*, OV::OvFileInfo*, const wchar_t*) override {}
};

class PluginTransferListener : public OV::OvFileTransferListener {
public:
    void transferStatusChanged() override {}
};

class PluginContactListener : public OV::OvContactListener {
public:
    void contactsReady() override {}
    void contactChanged(OV::OvContact*, int) override {}
    void contactGroupChanged(OV::OvContactGroup*, int) override {}
    void contactMembershipChanged(OV::OvContactGroup*, OV::OvContact*, int) override {}
};

// What failed, one line each.
class PluginReport {
public:
    // Records a failure and carries on; a passing check leaves no trace. It does not stop the
    // caller, so code that goes on to use a pointer must test it again. The label is appended as a
    // string and must not be null.
    void check(bool ok, const char* what)
    {
        if (!ok) {
            ++m_failures;
            m_text += what;
            m_text += '\n';
        }
    }
    int failures() const { return m_failures; }
    const std::string& text() const { return m_text; }

private:
    int m_failures = 0;
    std::string m_text;
};

// A module that reads the session refuses the program's own; every module
// stops.
void checkModuleBase(PluginReport& report, OV::OvModule* module, const char* what, bool needsSession = true)
{
    // The same label serves the three checks in this function, so the report can repeat it. A null
    // module gives one line and ends here; a module that fails both start and stop gives two equal
    // lines.
    report.check(module != nullptr, what);
    if (!module)
        return;
    // Lives until the function returns, which is after stop(), so a module that accepted it is
    // stopped while the session still exists.
    PluginSession foreign;
    const OV::OvModule::OvModuleStatus started = module->start(&foreign);
    // With needsSession left at true the refusal is the pass. runModules passes false for the URL
    // module alone, which has to start with this same session and return OV_MODULE_OK.
    report.check(started == (needsSession ? OV::OvModule::OV_MODULE_FOREIGN_SESSION : OV::OvModule::OV_MODULE_OK),
                 what);
    (void)module->isReady();
    // Stopping must succeed even when the start before it was refused.
    report.check(module->stop() == OV::OvModule::OV_MODULE_OK, what);
}

// Takes three kinds of core policy through the same steps, then shows that the factory refuses a
// policy from outside the core and a null one.
void runPolicies(PluginReport& report)
{
    // Starts at an invalid value, so the later test for zero or more passes only if the factory
    // wrote a descriptor.
    int descriptor = -1;
    OV::OvThreadNotificationPolicy* policies[] = {
        OV::OvFactory::createBackgroundNotificationPolicy(),
        OV::OvFactory::createOnDemandNotificationPolicy(0, &descriptor, 0),
        OV::OvFactory::createManualNotificationPolicy(new PluginHelper),
    };
    // The array's initializers have all run by now, so the on-demand call has already had its
    // chance to set the descriptor.
    report.check(descriptor >= 0, "on-demand policy hands out its descriptor");
    for (OV::OvThreadNotificationPolicy* policy : policies) {
        report.check(policy != nullptr, "policy created");
        if (!policy)
            continue;
        report.check(policy->isEnabled(), "policy enabled");
        // Zero is a pass: nothing has been queued on purpose, and only a negative result counts as
        // failure.
        report.check(policy->processNotifications() >= 0, "policy drains");
        OV::OvSession* session = OV::OvFactory::createSession(policy);
        report.check(session != nullptr, "session on the core's policy");
        if (session) {
            report.check(session->getNotificationPolicy() == policy, "session keeps its policy");
            (void)session->getUserId();
            // The session goes before the policy it was built on, since it still returns that
            // pointer from getNotificationPolicy.
            delete session;
        }
        delete policy;
    }
    // Being enabled and fully implemented, this policy leaves its origin as the difference from
    // those accepted above.
    PluginPolicy own;
    report.check(OV::OvFactory::createClient(&own) == nullptr, "client refused on the program's policy");
    report.check(OV::OvFactory::createSession(&own) == nullptr, "session refused on the program's policy");
    report.check(OV::OvFactory::createClient(nullptr) == nullptr, "client refused without a policy");
}

// Sends credentials through the manual handler: one info object is filled in and given to the
// handler, and a second, blank one is used to ask for them back.
void runCredentials(PluginReport& report)
{
    OV::OvAuthInfo* info = OV::OvFactory::createAuthInfo();
    report.check(info != nullptr, "auth info created");
    OV::OvManualAuthHandler* handler = OV::OvFactory::createManualAuthHandler();
    report.check(handler != nullptr, "manual auth handler created");
    if (info && handler) {
        info->setDomain(L"users");
        info->setUserName(L"plug@example.org");
        info->setPassword(L"pw");
        handler->setCredentials(info);
        // A separate object, so finding the user name in it proves that the value travelled
        // through the handler and was not simply left over in info.
        OV::OvAuthInfo* asked = OV::OvFactory::createAuthInfo();
        report.check(handler->authRequested(asked), "credentials answer a request");
        // The null test comes first because wcscmp on a null pointer is undefined. The contents
        // are compared, not the pointers.
        report.check(asked->getUserName() && std::wcscmp(asked->getUserName(), L"plug@example.org") == 0,
                     "credentials copied");
        delete asked;
    }
    // Both deletes stand outside the condition, so if one creation failed the other object is
    // still freed; deleting null does nothing.
    delete handler;
    delete info;
}

// Exercises each module without a server and then deletes the client, so the caller must not use
// that pointer afterwards. A null client is accepted: the modules are still checked and only the
// addModule step is left out.
void runModules(PluginReport& report, OV::OvClient* client, const char* dir)
{
    // Widens one byte to one wchar_t without decoding, which suits a plain ASCII path. dir must
    // not be null.
    const std::wstring wdir(dir, dir + std::strlen(dir));

    OV::OvQuotaModule* quota = OV::OvFactory::createQuotaModule();
    checkModuleBase(report, quota, "quota module");
    // Declared outside the if so that it outlives the module. It is never removed from quota,
    // which is deleted at the end of this function while the listener still exists.
    PluginQuotaListener quotaListener;
    if (quota) {
        quota->addQuotaListener(&quotaListener);
        // The module has refused the foreign session above, so both figures must still be zero.
        report.check(quota->getQuota() == 0 && quota->getUsage() == 0, "no quota before a session");
    }

    OV::OvLogRequestModule* logs = OV::OvFactory::createLogRequestModule();
    checkModuleBase(report, logs, "log-request module");
    PluginLogRequestListener logListener;
    if (logs)
        logs->setLogRequestListener(&logListener);

    OV::OvURLModule* url = OV::OvFactory::createURLModule();
    // Passes false because this module is expected to start without caring whose session it gets.
    checkModuleBase(report, url, "URL module", false);
    if (url) {
        char buffer[512];
        // Zero or more passes and a negative result fails. The four URL calls reuse one buffer,
        // since its text is not examined.
        report.check(url->getSignUpUrl(buffer, sizeof buffer, "example.org", "a", "b") >= 0, "sign-up URL");
        report.check(url->getForgotPasswordUrl(buffer, sizeof buffer, "example.org", "a", "b") >= 0, "password URL");
        report.check(url->getHelpUrl(buffer, sizeof buffer, "example.org", "a", "b") >= 0, "help URL");
        report.check(url->getMyAccountUrl(buffer, sizeof buffer, "example.org", "a", "b") >= 0, "account URL");
    }

    OV::OvFileModule* files = OV::OvFactory::createFileModule();
    checkModuleBase(report, files, "file module");
    PluginTransferListener transfers;
    PluginFileRequestListener requests;
    if (files) {
        files->setTransferListener(&transfers);
        report.check(files->getRemainingUploadCount() >= 0, "upload count");
        (void)files->getUploadRate();
        (void)files->getDownloadRate();
        report.check(files->getUploadRateText() != nullptr && files->getDownloadRateText() != nullptr, "rate texts");
        int status = -1;
        // The null file arguments must be turned down by the return value, not by a crash. The
        // status written, if any, is not checked.
        report.check(!files->requestFile(nullptr, nullptr, nullptr, nullptr, &requests, false, &status),
                     "a request without a file is refused");
        report.check(!files->cancelFileRequest(nullptr, nullptr), "nothing to cancel");
        report.check(files->replicateFileGroup(nullptr, nullptr, false) == nullptr, "nothing to replicate");
        files->setTransferListener(nullptr);
    }
    // Calls the inherited default directly, as no server is there to trigger it. This proves that
    // the plug-in can reach the core's definition.
    requests.handleError(OV::OvFileRequestListener::OV_REQUEST_FAILED);

    OV::OvSharingModule* sharing = OV::OvFactory::createSharingModule();
    checkModuleBase(report, sharing, "sharing module");

    OV::OvContactModule* contacts = OV::OvFactory::createContactModule();
    checkModuleBase(report, contacts, "contact module");
    PluginContactListener contactListener;
    if (contacts)
        contacts->setListener(&contactListener);

    OV::OvFsSyncModule* fsSync = OV::OvFactory::createFsSyncModule();
    checkModuleBase(report, fsSync, "fs sync module");
    PluginMigrationListener migration;
    // Stays registered with fsSync, so it has to live until that module is deleted below.
    PluginMessagePublisher publisher;
    PluginFsStatusListener fsStatus;
    if (fsSync) {
        fsSync->setDataDirPath(wdir.c_str());
        fsSync->setBinPath(wdir.c_str());
        fsSync->registerMigrationProgressListener(&migration);
        fsSync->unregisterMigrationProgressListener();
        fsSync->registerUiMessagePublisher(&publisher);
        // The module's start was refused, so no path can be mapped yet.
        report.check(fsSync->getMappedFsPath(L"/x") == nullptr, "no mapped path without the engine");
        report.check(!fsSync->isFileDownloadComplete((wdir + L"/absent").c_str()), "absent file not complete");
        wchar_t* pending = nullptr;
        // pending begins as null and must remain so: the answer is no, and there is no string left
        // to free.
        report.check(!fsSync->isAnyRootPendingStopSync(pending) && !pending, "no root pending");
        // This listener was never registered, so the call shows that removing an unknown one is
        // tolerated.
        fsSync->unregisterStatusListener(&fsStatus);
    }

    OV::OvFolderModule* folders = OV::OvFactory::createFolderModule();
    checkModuleBase(report, folders, "folder module");
    PluginFolderListener folderListener;
    // Uses the copy constructor, and the next line the assignment. The copy is the one given to
    // createFilesView, so a copied listener is put to real use.
    PluginFolderListener copied(folderListener);
    copied = folderListener;
    PluginCompleteListener complete;
    if (folders) {
        // Has to come before setDataDirPath, because the expected null depends on no directory
        // having been set.
        report.check(folders->performAudit(nullptr) == nullptr, "no audit without a data directory");
        folders->setDataDirPath(wdir.c_str());
        folders->registerForRootFolderSyncCompletion(&complete);
        // Registering null and then unregistering must both be accepted.
        folders->registerForRootFolderSyncCompletion(nullptr);
        folders->unregisterForRootFolderSyncCompletion();
        OV::OvSession* session = nullptr;
        OV::OvThreadNotificationPolicy* policy = OV::OvFactory::createBackgroundNotificationPolicy();
        session = OV::OvFactory::createSession(policy);
        // Made on a session that never signed in. The view is handed back before that session is
        // deleted.
        OV::OvFilesView* view = folders->createFilesView(&copied, session);
        report.check(view != nullptr, "files view made");
        if (view)
            folders->removeFilesView(view);
        OV::OvFolderUtil* util = folders->getFolderUtil();
        report.check(util != nullptr, "folder utility");
        if (util) {
            // The caller owns the returned array and frees it with delete[]; the same holds for
            // the canonical file name below.
            wchar_t* invalid = util->getInvalidFileNameChars();
            report.check(invalid != nullptr, "invalid file-name characters");
            delete[] invalid;
        }
        delete session;
        delete policy;
    }
    // A static call, so it runs even if the folder module could not be created.
    wchar_t* canonical = OV::OvFolderUtil::getCanonicalFilename(wdir.c_str());
    report.check(canonical != nullptr, "canonical file name");
    delete[] canonical;

    if (client) {
        OV::OvModule* modules[] = {quota, logs, url, files, sharing, contacts, fsSync, folders};
        for (OV::OvModule* module : modules)
            client->addModule(module);
    }
    // The client goes first: it holds the modules.
    delete client;
    // Deleting the client does not delete the modules added to it, so they are freed here. The
    // listeners declared above are still alive at this point.
    delete folders;
    delete fsSync;
    delete contacts;
    delete sharing;
    delete url;
    delete files;
    delete logs;
    delete quota;
}

} // namespace

// The core's factory entry as this plug-in binds it: the program compares it
// with its own, and equal addresses mean one core in the process.
OV_PLUGIN_EXPORT void* ovApiPluginFactoryEntry()
{
    // Converting a function pointer to void* is only conditionally supported in C++, but POSIX
    // systems with dlsym depend on it.
    return reinterpret_cast<void*>(&OV::OvFactory::createClient);
}

// A policy made through this plug-in's binding of the factory, for the
// program to recognise as the core's own type.
OV_PLUGIN_EXPORT OV::OvThreadNotificationPolicy* ovApiPluginMakePolicy()
{
    // Ownership passes to the caller, since nothing here keeps or deletes the policy.
    return OV::OvFactory::createBackgroundNotificationPolicy();
}

// Runs every call; dir is a scratch folder. Returns the count of failed
// checks and writes their lines into out (cut to size).
OV_PLUGIN_EXPORT int ovApiPluginRun(const char* dir, char* out, int size)
{
    PluginReport report;
    runPolicies(report);
    runCredentials(report);

    // Must outlive the client, so it is deleted only after runModules has deleted that client.
    OV::OvThreadNotificationPolicy* policy = OV::OvFactory::createManualNotificationPolicy(new PluginHelper);
    OV::OvClient* client = OV::OvFactory::createClient(policy);
    report.check(client != nullptr, "client on the core's policy");
    // This and the four objects below are given to the client as bare addresses. They last until
    // the function returns, by which time runModules has already deleted the client.
    PluginAuthHandler auth;
    PluginSessionListener sessions;
    PluginConnectionListener connections;
    PluginStatusListener status;
    PluginUpdateHandler updates;
    if (client) {
        const OV::OvVersion version = client->getVersion();
        report.check(version.major >= 0 && version.minor >= 0, "version");
        wchar_t* text = client->getVersionString();
        report.check(text != nullptr, "version text");
        // The version text belongs to the caller, as does the user name below. The user name is
        // not checked and may be null, which delete[] accepts.
        delete[] text;
        // One above the current level, for example 4 when the level is 3, so the message should be
        // filtered out. No check confirms it.
        client->log(client->getLogLevel() + 1, L"not written");
        wchar_t* user = client->getUserName();
        delete[] user;
        client->setAuthHandler(&auth);
        client->setUpdateHandler(&updates);
        client->setSessionListener(&sessions);
        client->addConnectionListener(&connections);
        client->setStatusListener(&status);
        client->setSslCertificate(false, nullptr);
        client->setBandwidthLimit(50);
        // Only stores settings for a loopback host; no connection is requested in this function.
        client->setConnectionParams(L"127.0.0.1", 1, false, L"plugin", 1, 0, L"Linux");
        client->setStartMode(1);
    }
    runModules(report, client, dir);
    delete policy;

    // snprintf always terminates the text: a size of 10 leaves room for 9 characters. The fixed
    // "%s" keeps a percent sign in a label from being read as a format.
    if (out && size > 0)
        std::snprintf(out, static_cast<size_t>(size), "%s", report.text().c_str());
    // The count is complete even when the text was cut or out was null.
    return report.failures();
}
