#include "OvMemDatabase.h"

#include <utility>

#include <ace/Guard_T.h>

#include "OvDataBlock.h"
#include "OvDatabaseListener.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvStoredRecursiveMembershipQueryTester.h"
#include "OvTxn.h"

OvLogger* OvMemDatabase::s_plog = ovGetLogger(L"datastore.mem_database");

namespace {

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Transactions of the memory database: accepted, without effect.
class OvMemTxn : public OvTxn {
public:
    OvDatabaseStatus start() override { return OV_DB_SUCCESS; }
    OvDatabaseStatus commit() override { return OV_DB_SUCCESS; }
    OvDatabaseStatus abort() override { return OV_DB_SUCCESS; }
};

// The text every key strictly below path begins with.
OvString childPrefix(const OvPath& path)
{
    OvString prefix = path.getPath();
    if (prefix.empty() || prefix.back() != path.getSeparator())
        prefix += path.getSeparator();
    return prefix;
}

bool startsWith(const OvString& text, const OvString& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

OvMemDatabase::OvMemDatabase() = default;

OvMemDatabase::~OvMemDatabase()
{
    close();
}

void OvMemDatabase::open()
{
    Guard guard(m_lock);
    OvDatabase::open();
}

void OvMemDatabase::close()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"close");
    if (!isOpen())
        return;
    OvDatabase::close();
    deleteAll();
}

OvDatabaseStatus OvMemDatabase::drop()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"drop");
    deleteAll();
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvMemDatabase::truncate()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"truncate");
    deleteAll();
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvMemDatabase::hasRecord(const OvPath& path, OvTxn*)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"hasRecord: " << path);
    return m_records.count(path) ? OV_DB_SUCCESS : OV_DB_NOT_FOUND;
}

OvDatabaseStatus OvMemDatabase::getRecord(const OvPath& path, OvDataBlock& out, OvTxn*)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"getRecord: " << path);
    auto it = m_records.find(path);
    if (it == m_records.end())
        return OV_DB_NOT_FOUND;
    out.assign(it->second.data(), static_cast<uint32_t>(it->second.size()));
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvMemDatabase::saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn*)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"setRecord: " << path);
    m_records[path].assign(in.getData(), in.getFill());
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvMemDatabase::remove(const OvPath& path, OvTxn*)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"remove: " << path);
    return m_records.erase(path) ? OV_DB_SUCCESS : OV_DB_NOT_FOUND;
}

OvDatabaseStatus OvMemDatabase::executeQuery(OvQuery& query, OvDatabaseListener& listener)
{
    // Matches are handed on once the lock is released: a listener may wait
    // for another thread that uses this database.
    std::vector<std::unique_ptr<OvRecord>> matches;
    collectMatches(query, matches);
    for (std::unique_ptr<OvRecord>& record : matches)
        listener.handleRecord(query, std::move(record));
    return OV_DB_SUCCESS;
}

void OvMemDatabase::collectMatches(OvQuery& query, std::vector<std::unique_ptr<OvRecord>>& matches)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"executeQuery: " << query);
    const OvPath& path = query.getPath();
    std::vector<int32_t> counts;
    query.initCounts(counts);
    // Nothing changes while the lock is held: the scan's tester keeps the
    // parents it read.
    OvStoredRecursiveMembershipQueryTester tester(*this, true);
    OvRecursiveMembershipQueryTester* const membership = isServer() ? nullptr : &tester;

    // Offers one stored record to the query; false once every window is full.
    auto visit = [&](const Bytes& bytes) {
        if (query.allSpecsFull(counts))
            return false;
        auto record = std::make_unique<OvRecord>();
        record->readFrom(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
        if (OvQuery::testRecord(*record, query, &counts, false, membership))
            matches.push_back(std::move(record));
        return true;
    };

    if (!path.contains(path))
        return;
    auto self = m_records.find(path);
    if (self != m_records.end() && !visit(self->second))
        return;
    // Keys below the path all begin with "<path>/" and so stand together in
    // key order; keys such as "<path> x" sort between the path and them, so
    // the walk starts at the prefix instead of stopping at such a key.
    const OvString prefix = childPrefix(path);
    for (auto it = m_records.lower_bound(prefix); it != m_records.end(); ++it) {
        if (!startsWith(it->first.getPath(), prefix))
            break;
        if (!path.contains(it->first))
            continue;
        if (!visit(it->second))
            break;
    }
}

std::unique_ptr<OvTxn> OvMemDatabase::createTxn()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"createTxn");
    return std::make_unique<OvMemTxn>();
}

void OvMemDatabase::deleteAll()
{
    m_records.clear();
}

std::unique_ptr<OvRecursiveMembershipQueryTester> OvMemDatabase::createMembershipTester()
{
    return std::make_unique<OvStoredRecursiveMembershipQueryTester>(*this, false);
}
