#include "OvBdbEnv.h"

#include <cerrno>
#include <cstdlib>

#include <db_cxx.h>

#include <ace/Guard_T.h>

#include "OvBdbDatabase.h"
#include "OvBdbEnvManager.h"
#include "OvBdbError.h"
#include "OvFileOp.h"
#include "OvLog.h"
#include "OvPlatformCodePage.h"
#include "OvPlatformFile.h"
#include "OvPlatformProcessLock.h"
#include "OvUtf8.h"

OvLogger* OvBdbEnv::s_plog = ovGetLogger(L"datastore.bdb.env");

namespace {

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

constexpr uint32_t kInMemoryLogBuffer = 16 * 1024 * 1024;
// The log buffer of an environment whose commits stay in the process: large
// enough that no commit reaches the system's cache before a flush.
constexpr uint32_t kNoSyncLogBuffer = 8 * 1024 * 1024;

void errorCallback(const DbEnv*, const char* prefix, const char* message)
{
    OvString text = L"Bdb ErrCallBack: ";
    if (prefix)
        text += ovplatform::fromAnsiCodePage(prefix);
    if (prefix && message)
        text += L", ";
    if (message)
        text += ovplatform::fromAnsiCodePage(message);
    OV_LOG(OvBdbEnv::s_plog, 5, text);
}

// Logs an optional flag's name the way the environment always has: twice.
void logFlag(const wchar_t* name)
{
    OV_LOG(OvBdbEnv::s_plog, 7, name);
    OV_LOG(OvBdbEnv::s_plog, 7, name);
}

} // namespace

std::wostream& operator<<(std::wostream& os, const OvBdbEnv* env)
{
    if (!env)
        return os << L"*OvBdbEnv(this=NULL)";
    return os << L"*OvBdbEnv (this=" << static_cast<const void*>(env) << L")";
}

void OvBdbEnv::HandleDeleter::operator()(DbEnv* handle) const { delete handle; }

OvBdbEnv::OvBdbEnv(const OvBdbDatabase& database)
    : m_options(database.getOptions()), m_pathUtf8(database.getEnvPath())
{
    m_path = ovFromOsString(m_pathUtf8);
    OV_LOG(s_plog, 8, this << L".ctor");
}

OvBdbEnv::~OvBdbEnv()
{
    try {
        OV_LOG(s_plog, 8, this << L".dtor");
        Guard guard(OvBdbEnvManager::instance().lock());
        if (m_openCount > 0) {
            OV_LOG(s_plog, 8, this << L".dtor: m_openCount=" << m_openCount);
            closeImpl();
        }
    } catch (...) {
    }
}

std::string OvBdbEnv::getProcessMutexName(const std::string& path)
{
    std::string name = "ov.bdb.mutex." + path;
    for (char& c : name) {
        if (c == '/' || c == ':' || c == '\\')
            c = '_';
    }
    OV_LOG(s_plog, 8, L"OvBdbEnv::getProcessMutexName: os.str ()=" << ovplatform::fromAnsiCodePage(name));
    return name;
}

std::string OvBdbEnv::getProcessLockFile(const std::string& path)
{
    // Inside the directory itself: every spelling of the directory finds the
    // same file, and the name cannot outgrow the file system's limit.
    return path + "/ov.bdb.lock";
}

void OvBdbEnv::open(bool fatalRecovery)
{
    Guard guard(OvBdbEnvManager::instance().lock());
    OV_LOG(s_plog, 8, this << L".open: fullPath=" << m_path);

    const int mk = OvFileOp::mkdir(m_path, true);
    if (mk != 0 && mk != EEXIST)
        OV_THROW(OvBdbException(L"Could not create environment folder."));
    // The environment's files are made with the owner's modes; its folder,
    // made as the umask allows, and files an earlier version left wider, are
    // made the owner's alone before it opens.
    if (!ovplatform::restrictDirectoryToOwner(m_pathUtf8))
        OV_LOG(s_plog, 5, this << L".open: could not restrict " << m_path << L" to its owner");

    getProcessMutexName(m_pathUtf8);
    auto processLock = std::make_unique<ovplatform::ProcessLock>(getProcessLockFile(m_pathUtf8));
    if (!processLock->tryLock()) {
        OV_LOG(s_plog, 5, L" Requested database is already open in another process " << m_path);
        OV_THROW(OvBdbException(L"Requested database is already open in another process "));
    }

    HandlePtr handle = createHandle();

    uint32_t flags = DB_CREATE | DB_THREAD | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN;
    if (m_options.privateEnv) {
        flags |= DB_PRIVATE;
        logFlag(L"DB_PRIVATE");
    }
    if (m_options.enableLocks) {
        flags |= DB_INIT_LOCK;
        logFlag(L"DB_INIT_LOCK");
    }
    if (fatalRecovery) {
        flags |= DB_RECOVER_FATAL;
        logFlag(L"DB_RECOVER_FATAL");
    } else if (m_options.recover) {
        flags |= DB_RECOVER;
        logFlag(L"DB_RECOVER");
    }

    if (openDbEnv(*handle, m_pathUtf8, flags, fatalRecovery) != 0) {
        OV_LOG(s_plog, 5, this << L".open: trying DB_RECOVER_FATAL.");
        OV_LOG(s_plog, 5, L"DB_RECOVER_FATAL.");
        // A handle whose open failed may not be opened again: the retry runs
        // on a fresh one configured the same way.
        handle = createHandle();
        openDbEnv(*handle, m_pathUtf8,
                  DB_CREATE | DB_THREAD | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_RECOVER_FATAL, true);
    } else {
        OV_LOG(s_plog, 6, L".open with flag " << (fatalRecovery ? L"DB_RECOVER_FATAL" : L"DB_RECOVER")
                                              << L" : Succeeded");
    }

    m_processLock = std::move(processLock);
    m_handle = std::move(handle);
    ++m_openCount;
    OvBdbEnvManager::instance().notifyEnvOpened(this);
    OV_LOG(s_plog, 8, this << L".open: opened.");
}

OvBdbEnv::HandlePtr OvBdbEnv::createHandle()
{
    HandlePtr handle(new DbEnv(DB_CXX_NO_EXCEPTIONS));
    initDbEnvBeforeOpen(*handle);
    return handle;
}

void OvBdbEnv::initDbEnvBeforeOpen(DbEnv& handle)
{
    auto check = [this](int rc, const wchar_t* call) {
        if (rc != 0) {
            OV_LOG(s_plog, 3, this << L".initDbEnvBeforeOpen: " << call << L" failed." << OvBdbErrorSuffix{rc});
            OV_THROW(ovBdbError(rc));
        }
    };

    handle.set_errcall(&errorCallback);

    uint32_t envFlags = 0;
    // Berkeley DB keeps one of the two: the test's weaker one wins.
    if (m_options.txnNoSync) {
        envFlags |= DB_TXN_NOSYNC;
        logFlag(L"DB_TXN_NOSYNC");
        if (!m_options.logInMemory)
            check(handle.set_lg_bsize(kNoSyncLogBuffer), L"set_lg_bsize");
    } else if (m_options.txnWriteNoSync) {
        envFlags |= DB_TXN_WRITE_NOSYNC;
        logFlag(L"DB_TXN_WRITE_NOSYNC");
    }
    check(handle.set_flags(envFlags, 1), L"set_flags");
    // The log flags moved from set_flags to the log subsystem's own switch.
    if (m_options.logAutoremove) {
        logFlag(L"DB_LOG_AUTOREMOVE");
        check(handle.log_set_config(DB_LOG_AUTO_REMOVE, 1), L"log_set_config");
    }
    if (m_options.logInMemory) {
        logFlag(L"DB_LOG_INMEMORY");
        check(handle.log_set_config(DB_LOG_IN_MEMORY, 1), L"log_set_config");
        // The buffer is the whole log: the writes of a transaction fail once
        // its records fill it, and the default megabyte holds only a few
        // page splits of 32 KiB pages.
        check(handle.set_lg_bsize(kInMemoryLogBuffer), L"set_lg_bsize");
    }

    // Values Berkeley DB allocates for a read are adopted by segments that free
    // them with free().
    check(handle.set_alloc(&std::malloc, &std::realloc, &std::free), L"set_alloc");

    // Multi-version reads keep copies of the pages writers change in the cache
    // until no snapshot needs them. Under steady writes Berkeley DB's 256 KB
    // default fills with those copies and reads and saves fail with ENOMEM, so
    // an environment with locks (whose files are multi-version) starts from a
    // cache that holds them unless a size is configured.
    int64_t cacheSize = m_options.cacheSize;
    if (cacheSize == 0 && m_options.enableLocks)
        cacheSize = kMultiversionCacheSize;
    if (cacheSize != 0)
        check(handle.set_cachesize(0, static_cast<uint32_t>(cacheSize), 1), L"set_cachesize");
    uint32_t gbytes = 0, bytes = 0;
    int ncache = 0;
    check(handle.get_cachesize(&gbytes, &bytes, &ncache), L"get_cachesize");
    OV_LOG(s_plog, 6, this << L".initDbEnvBeforeOpen: cache size set to " << bytes);

    if (m_options.logSize != 0)
        check(handle.set_lg_max(static_cast<uint32_t>(m_options.logSize)), L"set_lg_max");
    uint32_t logMax = 0;
    check(handle.get_lg_max(&logMax), L"get_lg_max");
    OV_LOG(s_plog, 6, this << L".initDbEnvBeforeOpen: log size set to " << logMax);

    if (m_options.locks != 0) {
        const auto locks = static_cast<uint32_t>(m_options.locks);
        check(handle.set_lk_max_locks(locks), L"set_lk_max_locks");
        check(handle.set_lk_max_lockers(locks), L"set_lk_max_lockers");
        check(handle.set_lk_max_objects(locks), L"set_lk_max_objects");
    }
    uint32_t maxLocks = 0;
    check(handle.get_lk_max_locks(&maxLocks), L"get_lk_max_locks");
    OV_LOG(s_plog, 6, this << L".initDbEnvBeforeOpen: number of locks set to " << maxLocks);

    // Waits the databases cannot see (two transactions, or a transaction and
    // a plain write, each holding a page the other needs) are broken by
    // Berkeley DB itself: one of them fails with DB_LOCK_DEADLOCK instead of
    // both waiting for ever.
    if (m_options.enableLocks)
        check(handle.set_lk_detect(DB_LOCK_DEFAULT), L"set_lk_detect");
}

uint32_t OvBdbEnv::getMultiversionFlag() const
{
    uint32_t flags = 0;
    if (!m_handle || m_handle->get_open_flags(&flags) != 0)
        return 0;
    return (flags & DB_INIT_LOCK) ? DB_MULTIVERSION : 0;
}

int OvBdbEnv::openDbEnv(DbEnv& handle, const std::string& path, uint32_t flags, bool throwOnError)
{
    OV_LOG(s_plog, 7, L"dbenv open start");
    // Logs and regions are readable by the owner alone: the stores hold the
    // saved login.
    const int rc = handle.open(path.c_str(), flags, 0600);
    OV_LOG(s_plog, 7, L"dbenv open stop");
    if (rc != 0) {
        OV_LOG(s_plog, 3, this << L".openDbEnv: open failed." << OvBdbErrorSuffix{rc});
        if (throwOnError)
            OV_THROW(ovBdbError(rc));
    }
    return rc;
}

void OvBdbEnv::reopen()
{
    Guard guard(OvBdbEnvManager::instance().lock());
    ++m_openCount;
    OV_LOG(s_plog, 8, this << L".reopen: m_openCount=" << m_openCount);
}

void OvBdbEnv::close()
{
    Guard guard(OvBdbEnvManager::instance().lock());
    --m_openCount;
    OV_LOG(s_plog, 8, this << L".close: m_openCount=" << m_openCount);
    if (m_openCount == 0) {
        closeImpl();
        delete this;
    }
}

void OvBdbEnv::closeImpl()
{
    if (m_handle) {
        const int rc = m_handle->close(0);
        if (rc != 0)
            OV_LOG(s_plog, 3, this << L".closeImpl: Db Env close failed." << OvBdbErrorSuffix{rc});
        // close releases the library's resources whatever it returns; the
        // wrapper object only has to go.
        m_handle.reset();
    }
    {
        DbEnv remover(DB_CXX_NO_EXCEPTIONS);
        const int rc = remover.remove(m_pathUtf8.c_str(), 0);
        if (rc != 0)
            OV_LOG(s_plog, 3, this << L".closeImpl: Db Env remove failed." << OvBdbErrorSuffix{rc});
    }
    m_processLock.reset();
    OvBdbEnvManager::instance().notifyEnvClosed(this, m_pathUtf8);
    OV_LOG(s_plog, 6, this << L".closeImpl: closed.");
}
