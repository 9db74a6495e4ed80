/*
 * Filters a query's records by path: missing or unreadable paths, those failing the root check,
 * those not after the previous result and those in an exclusion set are rejected. The set itself
 * is not serialized: a Lease registers its pointer under a numeric handle, exchange carries that
 * handle with the operation, and test looks it up in the process-wide registry. The registry does
 * not own the set, so the set must outlive its Lease, and the Lease the query using the handle.
 */
#include "OvFsExclusionTestOp.h"

#include <map>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvFsLocalExclusionSet.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvRecordExchangeT.h"
#include "OvValue.h"

namespace {

OvObjectFactoryT<OvFsExclusionTestOp> s_fsExclusionTestOpFactory(L"OvFsExclusionTestOp", L"OvTestOp");
OvLogger* s_plog = ovGetLogger(L"fslink.db.exclusion");

// The sets lent to running queries, by handle. A leaf lock: nothing is
// called while it is held.
struct FsExclusionRegistry {
    ACE_Thread_Mutex lock;
    int64_t next = 1;
    std::map<int64_t, const OvFsLocalExclusionSet*> sets;
};

FsExclusionRegistry& fsExclusionRegistry()
{
    static FsExclusionRegistry* registry = new FsExclusionRegistry; // lives until exit: leases may end late
    return *registry;
}

} // namespace

OvFsExclusionTestOp::Lease::Lease(const OvFsLocalExclusionSet* set) : m_handle(0)
{
    if (!set)
        return;
    FsExclusionRegistry& registry = fsExclusionRegistry();
    ACE_Guard<ACE_Thread_Mutex> guard(registry.lock);
    // Handles count up from 1 and are not reused, so 0 can stand for no set here and in test.
    m_handle = registry.next++;
    registry.sets[m_handle] = set;
}

OvFsExclusionTestOp::Lease::~Lease()
{
    if (m_handle == 0)
        return;
    FsExclusionRegistry& registry = fsExclusionRegistry();
    ACE_Guard<ACE_Thread_Mutex> guard(registry.lock);
    registry.sets.erase(m_handle);
}

void OvFsExclusionTestOp::exchange(OvExchangeContext& context)
{
    OvTestOp::exchange(context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_root, "r", OvString(), context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_exclusionHandle, "x", 0, context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_previous, "m", OvString(), context);
}

bool OvFsExclusionTestOp::test(const OvRecord& record) const
{
    OvValue value;
    if (record.getValueField("fs_path", value) != OvRecord::kFieldRead) {
        OV_LOG(s_plog, 5, L"record without path: " << record);
        return false;
    }
    OvPath path;
    if (record.getPathField("fs_path", path) != OvRecord::kFieldRead) {
        OV_LOG(s_plog, 5, L"invalid path value: " << value);
        return false;
    }
    const OvString& text = path.getPath();
    if (!m_root.empty() && text.size() == m_root.size()) {
        OV_LOG(s_plog, 8, L"excluded root \"" << text << L"\"");
        return false;
    }
    // Only paths sorting after m_previous pass: with "/a/c" there, "/a/b" and "/a/c" are rejected
    // and "/a/d" passes.
    if (!m_previous.empty() && !(m_previous < text)) {
        OV_LOG(s_plog, 8, L"excluded previous result \"" << text << L"\"");
        return false;
    }
    bool excluded = false;
    if (m_exclusionHandle != 0) {
        FsExclusionRegistry& registry = fsExclusionRegistry();
        // Held through isExcluded, so a Lease ending on another thread waits in its destructor
        // until the check is done with the set.
        ACE_Guard<ACE_Thread_Mutex> guard(registry.lock);
        auto it = registry.sets.find(m_exclusionHandle);
        // A handle whose Lease has ended is not found and excludes nothing.
        excluded = it != registry.sets.end() && it->second->isExcluded(text);
    }
    if (excluded)
        OV_LOG(s_plog, 8, L"excluded subfolder \"" << text << L"\"");
    return !excluded;
}

std::unique_ptr<OvTestOp> OvFsExclusionTestOp::clone() const
{
    return std::make_unique<OvFsExclusionTestOp>(m_root, m_exclusionHandle, m_previous);
}
