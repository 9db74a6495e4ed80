/*
 * Walks a Berkeley DB cursor and hands out the stored records one at a time. The first nextRecord
 * call positions the cursor at the start key supplied by the derived class; later calls step
 * forward until the entries run out or the derived shouldStop answers true. Entries outside the
 * base path and values that cannot be read are passed over on the way. The key, primary key and
 * value buffers are reused by each step, so what they hold lasts only until the next one.
 */
#include "OvBdbRecordIterator.h"

#include <cstdlib>

#include "OvBdbError.h"
#include "OvBdbKey.h"
#include "OvBdbStoredValue.h"
#include "OvDbt.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvRecord.h"

OvLogger* OvBdbRecordIterator::s_plog = ovGetLogger(L"datastore.bdb.database.record_iterator");

namespace {
void initBuffer(Dbt& dbt)
{
    // Null data with DB_DBT_REALLOC lets Berkeley DB allocate at the first read, and lets the
    // destructor free a buffer that was never filled.
    dbt.set_data(nullptr);
    dbt.set_size(0);
    dbt.set_flags(DB_DBT_REALLOC);
}
} // namespace

std::wostream& operator<<(std::wostream& os, const OvBdbRecordIterator* iterator)
{
    if (!iterator)
        return os << L"*OvBdbRecordIterator(this=NULL)";
    return os << L"*OvBdbRecordIterator (this=" << static_cast<const void*>(iterator)
              << L", name=" << iterator->getName() << L")";
}

OvBdbRecordIterator::OvBdbRecordIterator(OvBdbCursor cursor, const OvString& name, const OvPath& basePath,
                                         bool secondary)
    : m_cursor(std::move(cursor)), m_name(name), m_basePath(basePath), m_secondary(secondary)
{
    initBuffer(m_key);
    initBuffer(m_primaryKey);
    initBuffer(m_value);
}

OvBdbRecordIterator::~OvBdbRecordIterator()
{
    // The cursor goes before the buffers it may still point into.
    m_cursor.freeHandle();
    std::free(m_key.get_data());
    std::free(m_primaryKey.get_data());
    std::free(m_value.get_data());
}

int OvBdbRecordIterator::positionCursor()
{
    OvBdbKey start;
    getStartKey(start);
    // The read replaces the start key in m_key with the key it found, the first at or after it, so
    // the buffer must be one that can be reallocated.
    start.copyForCursor(m_key);
    const int rc = m_cursor->pget(&m_key, &m_primaryKey, &m_value, DB_SET_RANGE);
    switch (rc) {
    case 0:
        break;
    case DB_KEYEMPTY:
        OV_LOG(s_plog, 5, L"positionCursor(): Key empty.");
        break;
    case DB_NOTFOUND:
        OV_LOG_NOPOS(s_plog, 7, L"positionCursor(): Key not found.");
        break;
    case DB_SECONDARY_BAD:
        OV_LOG(s_plog, 5, L"positionCursor(): Nonexistent key used.");
        break;
    default:
        OV_LOG(s_plog, 5, L"positionCursor(): Error code " << rc);
        break;
    }
    return rc;
}

const OvPath& OvBdbRecordIterator::currentKeyPath()
{
    // The path is decoded at most once per entry, and only if it is asked for.
    if (!m_keyPathRead) {
        m_keyPath = OvDbt::toPath(m_key);
        m_keyPathRead = true;
    }
    return m_keyPath;
}

int OvBdbRecordIterator::step(uint32_t flags)
{
    // The key is about to change; without this, currentKeyPath would go on returning the path of
    // the previous entry.
    m_keyPathRead = false;
    return m_secondary ? m_cursor->pget(&m_key, &m_primaryKey, &m_value, flags)
                       : m_cursor->get(&m_key, &m_value, flags);
}

bool OvBdbRecordIterator::nextRecord(std::unique_ptr<OvRecord>& out)
{
    if (!m_positioned) {
        if (positionCursor() != 0) {
            // Setting both flags makes the end final: later calls return false without searching
            // again.
            m_positioned = m_stopped = true;
            return false;
        }
        m_positioned = true;
    }
    while (!m_stopped) {
        // Positioning already stands on the first entry, which DB_NEXT would skip. With entries a
        // and b and a start at a, DB_CURRENT reads a and the following DB_NEXT reads b.
        int rc = step(m_first ? DB_CURRENT : DB_NEXT);
        m_first = false;
        // An entry deleted under the cursor since the last step.
        while (rc == DB_KEYEMPTY)
            rc = step(DB_NEXT);
        if (rc == DB_NOTFOUND) {
            m_stopped = true;
            return false;
        }
        if (rc != 0) {
            if (!ovBdbErrorText(rc).empty())
                OV_LOG(s_plog, 3, this << L".nextRecord: " << OvBdbErrorSuffix{rc});
            OV_THROW(ovBdbError(rc));
        }
        // Tested before the value is parsed, so the entry that ends the range is never decoded.
        m_stopped = shouldStop(m_key);
        if (m_stopped)
            return false;
        if (!m_basePath.isEmpty()) {
            const OvPath& keyPath = currentKeyPath();
            // An entry outside the base path is skipped and does not end the scan, because
            // siblings can sort between a folder and its children: in byte order "/a.b" comes
            // after "/a" but before "/a/x".
            if (!isPathPrefix(keyPath.getPath(), m_basePath.getPath(), L'/', false)) {
                OV_LOG(s_plog, 8, L"discarding result \"" << keyPath << L"\" sibling of root \"" << m_basePath
                                                          << L"\"");
                continue;
            }
        }
        out = OvBdbStoredValue::readStoredRecord(m_value.get_data(), m_value.get_size());
        if (out)
            return true;
        // A value that cannot be read is reported and passed over, so that
        // one damaged entry does not hide the ones after it.
        OV_LOG(s_plog, 5, this << L".nextRecord: unreadable stored value at " << OvDbt::toPath(m_secondary ? m_primaryKey : m_key));
    }
    return false;
}
