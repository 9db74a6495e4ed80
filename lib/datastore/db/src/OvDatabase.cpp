/*
 * Supplies the behaviour shared by the database kinds: the open flag, membership in the manager's
 * list, and record and count operations built on the data block and query operations of the
 * concrete class. Optional features get defaults here that either report no support or succeed
 * with nothing to do.
 */
#include "OvDatabase.h"

#include <string>
#include <vector>

#include "OvDataBlock.h"
#include "OvDatabaseManager.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecursiveMembershipQueryTester.h"
#include "OvResultCountListener.h"

OvRecord OvDatabase::withoutResultLimits(const OvRecord& serializedQuery)
{
    OvRecord adjusted(serializedQuery);
    OvRecord specs(nullptr);
    if (!adjusted.findField("test_specs").getSubRecord(specs))
        return adjusted;
    // Names first: writing may switch the record to a copy of its buffer.
    std::vector<std::string> names;
    for (OvRecordFieldIterator it = specs.fieldsBegin(); it != specs.fieldsEnd(); ++it)
        names.push_back((*it).getName());
    for (const std::string& name : names) {
        OvRecord spec(nullptr);
        if (specs.findField(name.c_str()).getSubRecord(spec)) {
            // The limits of each spec are lifted, so that a count covers every match and not one
            // page: a spec with resfirst 100 and resmax 50 becomes 0 and -1. Only the copy is
            // changed.
            spec.setIntField("resmax", -1);
            spec.setIntField("resfirst", 0);
        }
    }
    return adjusted;
}

OvDatabase::OvDatabase() = default;

OvDatabase::~OvDatabase()
{
    if (m_registered.load() && OvDatabaseManager::exists())
        OvDatabaseManager::instance().unregisterDatabase(this);
}

void OvDatabase::open()
{
    // Set before registering, so that a checkpoint pass that finds the database in the list also
    // sees it open. close clears it before unregistering, which makes a pass skip a database that
    // is about to leave.
    m_open.store(true);
    OvDatabaseManager::instance().registerDatabase(this);
}

void OvDatabase::close()
{
    m_open.store(false);
    // Only a listed database has anything to leave; at process exit the
    // manager may already be gone.
    if (m_registered.load() && OvDatabaseManager::exists())
        OvDatabaseManager::instance().unregisterDatabase(this);
}

OvDatabaseStatus OvDatabase::sync() { return OV_DB_SUCCESS; }

OvDatabaseStatus OvDatabase::checkpoint() { return OV_DB_SUCCESS; }

OvDatabaseStatus OvDatabase::hasRecord(const OvPath&, OvTxn*) { return OV_DB_UNSUPPORTED; }

OvDatabaseStatus OvDatabase::getRecord(const OvPath& path, OvRecord& out, OvTxn* txn)
{
    OvDataBlock segment;
    const OvDatabaseStatus status = getRecord(path, segment, txn);
    // A failed read leaves the caller's record untouched.
    if (status == OV_DB_SUCCESS)
        out.readFrom(segment, false);
    return status;
}

OvDatabaseStatus OvDatabase::saveRecord(const OvPath& path, OvRecord& record, OvTxn* txn)
{
    record.pack();
    OvDataBlock segment;
    record.attachTo(segment);
    return saveRecord(path, segment, txn);
}

OvDatabaseStatus OvDatabase::saveRecord(const OvPath& path, const OvRecord&, OvRecord& record, OvTxn* txn)
{
    return saveRecord(path, record, txn);
}

OvDatabaseStatus OvDatabase::getQueryResultCount(const OvRecord& serializedQuery, int32_t& count)
{
    OvQuery query;
    query.load(withoutResultLimits(serializedQuery));
    OvResultCountListener counter;
    const OvDatabaseStatus status = executeQuery(query, counter);
    // On failure count keeps the caller's value; a partial count is not handed out.
    if (status == OV_DB_SUCCESS)
        count = counter.getCount();
    return status;
}

OvDatabaseStatus OvDatabase::executeQueryInChidOrder(OvQuery& query, OvDatabaseListener& listener, size_t)
{
    return executeQuery(query, listener);
}

OvDatabaseStatus OvDatabase::getBucketChangeId(int32_t, int64_t& changeId)
{
    // Set although the call fails, so the caller never reads an uninitialised id.
    changeId = 0;
    return OV_DB_UNSUPPORTED;
}

bool OvDatabase::supportsSavepoints() const { return false; }

OvDatabaseStatus OvDatabase::beginSavepoint(OvTxn*) { return OV_DB_UNSUPPORTED; }

OvDatabaseStatus OvDatabase::releaseSavepoint(OvTxn*) { return OV_DB_UNSUPPORTED; }

OvDatabaseStatus OvDatabase::rollbackSavepoint(OvTxn*) { return OV_DB_UNSUPPORTED; }

bool OvDatabase::doesOwnLocking() { return false; }

bool OvDatabase::beginReadSnapshot() { return false; }

void OvDatabase::endReadSnapshot() {}

// OvCommitBatcher leaves out stores that answer false. One that answers true must also provide
// flushLog and a commitCount that grows with its commits: a count staying at 0 equals the
// batcher's starting value, and the store would never be flushed.
bool OvDatabase::commitsLazily() const { return false; }

OvDatabaseStatus OvDatabase::flushLog() { return OV_DB_SUCCESS; }

uint64_t OvDatabase::commitCount() const { return 0; }

bool OvDatabase::needsCheckpointThread() const { return false; }

OvString OvDatabase::getFilesDirectory() const { return OvString(); }

// Null means that the store offers no tester of its own, so callers have to check.
std::unique_ptr<OvRecursiveMembershipQueryTester> OvDatabase::createMembershipTester() { return nullptr; }
