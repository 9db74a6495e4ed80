#include "OvBdbSecondaryIndex.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "OvBdbEnv.h"
#include "OvBdbError.h"
#include "OvBdbKey.h"
#include "OvException.h"
#include "OvFileOp.h"
#include "OvFileStat.h"
#include "OvLog.h"
#include "OvUtf8.h"

OvLogger* OvBdbSecondaryIndex::s_plog = ovGetLogger(L"datastore.bdb.database.index");

namespace {
OvLogger* s_closeLog = ovGetLogger(L"datastore.bdb.database");

constexpr uint32_t kIndexPageSize = 1024;
// Returned to Berkeley DB when a key cannot be derived, so that the primary
// write fails instead of an exception crossing the library.
constexpr int kExtractFailed = EINVAL;
} // namespace

std::wostream& operator<<(std::wostream& os, const OvBdbSecondaryIndex* index)
{
    if (!index)
        return os << L"*OvBdbIndex(this=NULL)";
    return os << L"*OvBdbIndex (this=" << static_cast<const void*>(index) << L", name=" << index->getIndexName()
              << L")";
}

void OvBdbSecondaryIndex::DbDeleter::operator()(Db* db) const
{
    // The wrapper closes a handle that is still open as it goes.
    delete db;
}

OvBdbSecondaryIndex::OvBdbSecondaryIndex(const OvString& fileName) : m_wideName(fileName)
{
    toUtf8(fileName, m_name);
}

OvBdbSecondaryIndex::~OvBdbSecondaryIndex() = default;

OvBdbSecondaryIndex::DbPtr OvBdbSecondaryIndex::createHandle(OvBdbEnv& env)
{
    DbPtr db(new Db(env.getHandle(), DB_CXX_NO_EXCEPTIONS));
    int rc = db->set_pagesize(m_pageSize != 0 ? m_pageSize : kIndexPageSize);
    if (rc == 0)
        rc = db->set_flags(DB_DUPSORT);
    if (rc != 0)
        OV_THROW(ovBdbError(rc));
    db->set_app_private(this);
    return db;
}

void OvBdbSecondaryIndex::open(OvBdbEnv& env, Db& primary)
{
    const char* file = m_name.empty() ? nullptr : m_name.c_str();
    DbPtr db = createHandle(env);
    bool created = true;
    // Index scans read snapshots like the primary's (OvBdbCursor), so an
    // index keeps page versions exactly when its primary does.
    uint32_t primaryFlags = 0;
    if (primary.get_open_flags(&primaryFlags) != 0)
        primaryFlags = env.getMultiversionFlag();
    const uint32_t flags = DB_THREAD | DB_AUTO_COMMIT | (primaryFlags & DB_MULTIVERSION);
    int rc = db->open(nullptr, file, file, DB_BTREE, DB_CREATE | DB_EXCL | flags, 0600);
    if (rc == EEXIST) {
        // A handle whose open failed cannot be opened again: a fresh one.
        created = false;
        db = createHandle(env);
        rc = db->open(nullptr, file, file, DB_BTREE, flags, 0600);
    }
    if (rc != 0)
        OV_THROW(ovBdbError(rc));

    // The marker says the file was filled from the primary; one left from an
    // index file that is gone no longer says so.
    bool marked = false;
    OvString marker;
    if (file) {
        marker = env.getPath() + L"/" + m_wideName + L".assoc";
        OvFileStat stat;
        marked = OvFileStat::stat(stat, marker) == 0;
        if (marked && created) {
            const int err = OvFileOp::unlink(marker);
            if (err != 0) {
                OV_LOG(s_plog, 5, this << L".openIndex: could not delete the stale marker " << marker);
                OV_THROW(OvFileException(err));
            }
            marked = false;
        }
    }

    rc = primary.associate(nullptr, db.get(), &OvBdbSecondaryIndex::keyExtractor, marked ? 0 : DB_CREATE);
    if (rc == ENOMEM)
        OV_THROW(OvBdbOutOfLocksException(ovBdbErrorText(rc), rc));
    if (rc != 0)
        OV_THROW(ovBdbError(rc));

    if (file && !marked) {
        // Empty, and the owner's alone like every file of the environment.
        const int fd = ::open(ovToOsString(marker).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    m_handle = std::move(db);
    OV_LOG(s_plog, 6, this << L".openIndex: opened.");
}

void OvBdbSecondaryIndex::close()
{
    if (!m_handle)
        return;
    const int rc = m_handle->close(0);
    if (rc != 0)
        OV_LOG(s_closeLog, 3, this << L".closeImpl: close of secondary failed." << OvBdbErrorSuffix{rc});
    // close releases the handle's resources whatever it returns; only the
    // wrapper object is left to delete.
    m_handle.reset();
}

OvBdbCursor OvBdbSecondaryIndex::openCursor() const { return OvBdbCursor(m_handle.get()); }

int OvBdbSecondaryIndex::keyExtractor(Db* secondary, const Dbt* primaryKey, const Dbt* value, Dbt* result)
{
    auto* index = static_cast<OvBdbSecondaryIndex*>(secondary->get_app_private());
    try {
        OvBdbKey key;
        if (!index->extractKey(*primaryKey, *value, key))
            return DB_DONOTINDEX;
        key.giveTo(*result);
        return 0;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, index << L".keyExtractor: cannot derive the key: " << e.getMessage());
    } catch (const std::exception& e) {
        OV_LOG(s_plog, 5, index << L".keyExtractor: cannot derive the key: " << e.what());
    } catch (...) {
        OV_LOG(s_plog, 5, index << L".keyExtractor: cannot derive the key");
    }
    return kExtractFailed;
}
