#include "OvLoginManager.h"

#include <atomic>
#include <map>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigElement.h"
#include "OvLibraryVersion.h"
#include "OvLog.h"
#include "OvLoginAsk.h"
#include "OvLoginHandler.h"
#include "OvPath.h"
#include "OvProcessInstance.h"
#include "OvSavedLoginStore.h"

OvLogger* OvLoginManager::s_plog = ovGetLogger(L"framework.login_manager");

namespace {

ACE_Thread_Mutex s_loginManagerCreationLock;

// The manager's lock counts how often this thread holds it, so that the
// blocking calls can let go of it completely: ACE's recursive mutex cannot
// tell its nesting level where it rests on the native recursive mutex (it
// answers -1), and a hold kept across a volume read met a sync thread that
// held the volume and asked for the user id.
int& holdDepth(ACE_Recursive_Thread_Mutex& lock)
{
    thread_local std::map<const void*, int> t_depths;
    return t_depths[&lock];
}

class Guard {
public:
    explicit Guard(ACE_Recursive_Thread_Mutex& lock) : m_lock(lock)
    {
        m_lock.acquire();
        ++holdDepth(m_lock);
    }
    ~Guard()
    {
        --holdDepth(m_lock);
        m_lock.release();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    ACE_Recursive_Thread_Mutex& m_lock;
};

// Releases every hold this thread has on the lock, taking them back at the end.
class FullRelease {
public:
    explicit FullRelease(ACE_Recursive_Thread_Mutex& lock) : m_lock(lock), m_levels(holdDepth(lock))
    {
        holdDepth(m_lock) = 0;
        for (int i = 0; i < m_levels; ++i)
            m_lock.release();
    }
    ~FullRelease()
    {
        for (int i = 0; i < m_levels; ++i)
            m_lock.acquire();
        holdDepth(m_lock) = m_levels;
    }
    FullRelease(const FullRelease&) = delete;
    FullRelease& operator=(const FullRelease&) = delete;

private:
    ACE_Recursive_Thread_Mutex& m_lock;
    int m_levels;
};

} // namespace

namespace {
// Kept until process exit.
std::atomic<OvLoginManager*> s_instance{nullptr};
} // namespace

OvLoginManager& OvLoginManager::instance()
{
    return *ovProcessInstance(s_instance, s_loginManagerCreationLock, [] { return new OvLoginManager(); });
}

OvLoginManager::OvLoginManager()
    : OvConfigListener(L"OvLoginManager"), m_autoLogin(false), m_agentVersion(4, 0, 0, 0, 0), m_handler(nullptr),
      m_loginCached(false), m_savedLoginInvalid(false), m_datastoreAccess(false), m_userId(-1)
{
}

OvLoginManager::~OvLoginManager() = default;

void OvLoginManager::configure(const OvConfigElement& root)
{
    Guard guard(m_lock);
    if (const OvConfigElement* lm = root.getChild(L"login_manager")) {
        const OvString host = lm->getAttribute(L"admin_hostname", false);
        if (!host.empty()) {
            m_adminHostName = host;
            OV_LOG(s_plog, 8, L"Setting login manager admin hostname (to be used in ManageAcctDlg) to " << host);
        }
        if (lm->getBoolAttribute(L"do_autologin", false, false)) {
            OV_LOG(s_plog, 8, L"Autologin set to " << L"true");
            m_autoLogin = true;
        }
    }
    if (const OvConfigElement* agent = root.getChild(L"agent")) {
        const int32_t major = agent->getIntAttribute(L"majorVersion", false, 0);
        const int32_t minor = agent->getIntAttribute(L"minorVersion", false, 0);
        const int32_t revision = agent->getIntAttribute(L"revisionVersion", false, 0);
        m_agentVersion.setMajor(static_cast<uint8_t>(major));
        OV_LOG(s_plog, 6, L"agent majorversion = " << major);
        m_agentVersion.setMinor(static_cast<uint8_t>(minor));
        OV_LOG(s_plog, 6, L"agent minorVersion = " << minor);
        m_agentVersion.setRevision(static_cast<uint8_t>(revision));
        OV_LOG(s_plog, 6, L"agent revisionVersion = " << revision);
        // Major, minor and revision are configured; the build is the
        // library's own.
        const OvVersion& library = ovLibraryVersion();
        m_agentVersion.setBuildDate(library.getBuildDate());
        m_agentVersion.setBuild(library.getBuild());
        OV_LOG(s_plog, 6, L"agent buildDate = " << library.getBuildDate());
        OV_LOG(s_plog, 6, L"agent build = " << library.getBuild());
    }
}

void OvLoginManager::setLoginHandler(OvLoginHandler* handler)
{
    Guard guard(m_lock);
    m_handler = handler;
}

OvLoginHandler* OvLoginManager::removeLoginHandler()
{
    Guard guard(m_lock);
    OvLoginHandler* handler = m_handler;
    m_handler = nullptr;
    return handler;
}

void OvLoginManager::setLoginDomain(const OvString& domain)
{
    Guard guard(m_lock);
    m_loginDomain = domain;
}

bool OvLoginManager::getLoginInfo(OvLoginInfo& out, OvLoginAsk* ask)
{
    Guard guard(m_lock);
    if (m_loginCached || ensureCachedLogin()) {
        out = m_loginCachedInfo;
        return true;
    }
    if (!m_handler)
        return false;
    if (m_savedLoginInvalid) {
        // Lets the handler offer the last user again.
        out.setUserId(static_cast<uint32_t>(m_userId));
        out.setDisplayName(m_displayName);
        out.setUsername(m_loginCachedInfo.getUsername());
    }
    OvLoginHandler* handler = m_handler;
    const OvString domain = m_loginDomain;
    bool supplied = false;
    {
        FullRelease release(m_lock);
        supplied = ask ? ask->ask(*handler, out, 0, domain) : handler->getLogin(out, 0, domain);
    }
    if (!supplied)
        return false;
    m_loginCachedInfo = out;
    setLoggedIn();
    m_loginCached = true;
    return true;
}

void OvLoginManager::loginResult(const OvLoginInfo& login, int32_t code)
{
    Guard guard(m_lock);
    if (code == 0) {
        OV_LOG(s_plog, 8, L"Login succeeded");
        m_loginCachedInfo = login;
        setLoggedIn();
        // The accepted login is what the next connection uses; without this
        // a success after a refusal left the cache empty and every further
        // connection asked the user again.
        m_loginCached = true;
        saveCachedLoginOffEventLoop();
    } else if (code == 4 || code == 8) {
        OV_LOG(s_plog, 8, L"Failed connection");
    } else {
        OV_LOG(s_plog, 8, L"Login failed");
        m_loginCached = false;
        m_savedLoginInvalid = true;
    }
    if (m_handler)
        m_handler->loginResult(login, code);
}

void OvLoginManager::versionIncompatible(const OvCapability& capability)
{
    Guard guard(m_lock);
    if (m_handler)
        m_handler->versionIncompatible(capability);
}

void OvLoginManager::notifyVolBootstrapStarting()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"notifyVolBootstrapStarting");
    if (m_handler)
        m_handler->notifyVolBootstrapStarting();
}

void OvLoginManager::notifyVolBootstrapDone()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"notifyVolBootstrapDone");
    if (m_handler)
        m_handler->notifyVolBootstrapDone();
}

void OvLoginManager::enableDatastoreAccess()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"enabling datastore access");
    m_datastoreAccess = true;
    if (m_loginCached) {
        OV_LOG(s_plog, 8, L"Saving cached login");
        saveCachedLogin();
    } else {
        OV_LOG(s_plog, 8, L"Caching saved login");
        ensureCachedLogin();
    }
}

bool OvLoginManager::ensureCachedLogin()
{
    if (m_savedLoginInvalid) {
        OV_LOG(s_plog, 8, L"saved login invalid - not caching");
        return false;
    }
    OvLoginInfo saved;
    if (!getSavedLogin(saved))
        return false;
    if (!m_loginCached) {
        OV_LOG(s_plog, 8, L"caching saved login");
        m_loginCachedInfo = saved;
        setLoggedIn();
        OV_LOG(s_plog, 8, L"m_loginCached is " << m_loginCachedInfo.toString());
        m_loginCached = true;
    }
    return true;
}

void OvLoginManager::setSavedLoginStore(std::shared_ptr<OvSavedLoginStore> store)
{
    Guard guard(m_lock);
    m_savedLogins = std::move(store);
}

bool OvLoginManager::hasSavedLoginStore()
{
    Guard guard(m_lock);
    return m_savedLogins != nullptr;
}

void OvLoginManager::closeLocalSession()
{
    std::shared_ptr<OvSavedLoginStore> store;
    {
        Guard guard(m_lock);
        store = m_savedLogins;
    }
    // The session's close runs in the volume, whose open asks this manager
    // for the login: never under the manager's lock.
    if (store)
        store->closeSession();
}

void OvLoginManager::resetInstance()
{
    OvLoginManager* manager = s_instance.load(std::memory_order_acquire);
    if (!manager)
        return;
    manager->closeLocalSession();
    // Released after the lock: the store's destructor is foreign code.
    std::shared_ptr<OvSavedLoginStore> store;
    manager->resetUnderLock(store);
}

void OvLoginManager::resetUnderLock(std::shared_ptr<OvSavedLoginStore>& store)
{
    Guard guard(m_lock);
    store.swap(m_savedLogins);
    m_loginDomain.clear();
    m_adminHostName.clear();
    m_autoLogin = false;
    m_agentVersion = OvVersion(4, 0, 0, 0, 0);
    m_handler = nullptr;
    m_loginCached = false;
    m_savedLoginInvalid = false;
    m_datastoreAccess = false;
    m_loginCachedInfo = OvLoginInfo();
    m_userId = -1;
    m_displayName.clear();
}

bool OvLoginManager::openLocalSession()
{
    if (!m_datastoreAccess || !m_savedLogins)
        return false;
    // Opening looks the volume up in the volume manager, which may be
    // waiting on a volume whose open asks this manager for the login.
    const std::shared_ptr<OvSavedLoginStore> store = m_savedLogins;
    FullRelease release(m_lock);
    return store->openSession();
}

bool OvLoginManager::haveLocalSession()
{
    if (m_datastoreAccess && m_savedLogins && m_savedLogins->hasSession())
        return true; // hasSession takes only the store's own lock
    return openLocalSession();
}

bool OvLoginManager::getSavedLogin(OvLoginInfo& out)
{
    if (!haveLocalSession()) {
        OV_LOG(s_plog, 8, L"getSavedLogin - no local session");
        return false;
    }
    const std::shared_ptr<OvSavedLoginStore> store = m_savedLogins;
    bool found = false;
    {
        FullRelease release(m_lock);
        found = store->load(out);
    }
    OV_LOG(s_plog, 8, (found ? L"Retrieved saved login" : L"Saved login unavailable"));
    return found;
}

void OvLoginManager::saveCachedLogin()
{
    if (!haveLocalSession()) {
        OV_LOG(s_plog, 8, L"saveCachedLogin - no local session");
        return;
    }
    OvLoginInfo saved;
    const bool found = getSavedLogin(saved);
    // The lock was let go meanwhile: a refusal may have come (on another
    // thread, or before a worker ran this), and a refused login is not saved
    // as good.
    if (!m_loginCached) {
        OV_LOG(s_plog, 8, L"login refused before it was saved - not saving");
        return;
    }
    if (found && saved == m_loginCachedInfo) {
        OV_LOG(s_plog, 8, L"saved login up to date");
        return;
    }
    OV_LOG(s_plog, 8, L"Updating saved login");
    OV_LOG(s_plog, 8, L"m_loginCached is " << m_loginCachedInfo.toString());
    m_savedLoginInvalid = false;
    const OvLoginInfo login = m_loginCachedInfo;
    const std::shared_ptr<OvSavedLoginStore> store = m_savedLogins;
    FullRelease release(m_lock);
    store->save(login);
}

void OvLoginManager::saveCachedLoginOffEventLoop()
{
    const std::shared_ptr<OvSavedLoginStore> store = m_savedLogins;
    if (!m_datastoreAccess || !store) {
        saveCachedLogin(); // nothing to save: says so
        return;
    }
    // The work reads the cached login when it runs, so a later success's
    // login is the one saved whichever runs first.
    store->runWhereTheVolumeMayBlock([this] {
        Guard guard(m_lock);
        saveCachedLogin();
    });
}

bool OvLoginManager::isLoggedIn()
{
    Guard guard(m_lock);
    return m_userId != -1;
}

void OvLoginManager::setLoggedIn()
{
    Guard guard(m_lock);
    if (m_userId == -1) {
        m_userId = static_cast<int32_t>(m_loginCachedInfo.getUserId());
        m_displayName = m_loginCachedInfo.getDisplayName();
    }
}

bool OvLoginManager::getWorkingPath(OvPath& out)
{
    Guard guard(m_lock);
    if (isLoggedIn() || ensureCachedLogin()) {
        out = OvPath::getBaseDsId() / OvPath(OvString(std::to_wstring(m_userId)));
        OV_LOG(s_plog, 8, L"working path " << out);
        return true;
    }
    OV_LOG(s_plog, 8, L"working path unavailable");
    return false;
}

int32_t OvLoginManager::getBucketId()
{
    Guard guard(m_lock);
    if (isLoggedIn() || ensureCachedLogin()) {
        OV_LOG(s_plog, 8, L"bucketId " << m_userId);
        return m_userId;
    }
    OV_LOG(s_plog, 8, L"working path unavailable");
    return -1;
}

int32_t OvLoginManager::getUserId()
{
    Guard guard(m_lock);
    if (isLoggedIn() || m_loginCached || ensureCachedLogin())
        return m_userId;
    OV_LOG(s_plog, 6, L"user id not available");
    return -1;
}

OvString OvLoginManager::getUserName()
{
    Guard guard(m_lock);
    if (isLoggedIn() || m_loginCached || ensureCachedLogin())
        return m_loginCachedInfo.getUsername();
    OV_LOG(s_plog, 6, L"user name not available");
    return OvString();
}

OvString OvLoginManager::getDisplayName()
{
    Guard guard(m_lock);
    if (isLoggedIn() || ensureCachedLogin())
        return m_displayName;
    OV_LOG(s_plog, 5, L"display name not available");
    return OvString();
}

void OvLoginManager::getPasswordHash(std::vector<uint8_t>& out)
{
    Guard guard(m_lock);
    if (m_loginCached || ensureCachedLogin()) {
        out = m_loginCachedInfo.getPasswordHash();
        return;
    }
    OV_LOG(s_plog, 5, L"password hash not available");
}
