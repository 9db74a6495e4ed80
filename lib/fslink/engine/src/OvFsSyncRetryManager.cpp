/*
 * Queues failed updates, removals and swaps and runs them again later, waiting longer each time
 * the same one fails in a row. Retries sit in batches ordered by due time, each batch with a
 * delayed task of its own, and a set of keys keeps the same retry from being queued twice.
 * performRetries takes a batch out, performs it, and then places whatever was added meanwhile into
 * new batches. Updates and removals that have a local record also set a flag in the database,
 * which outlasts the process. The queue is used without a lock, so calls must not overlap on
 * different threads.
 */
#include "OvFsSyncRetryManager.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include <ace/OS_NS_sys_time.h>

#include "OvAuditDump.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileReference.h"
#include "OvFsDb.h"
#include "OvFsEngineHooks.h"
#include "OvFsInfo.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvTaskGroup.h"

OvLogger* OvFsSyncRetryManager::s_plog = ovGetLogger(L"fs.sync.retry");

namespace {

// The suffix makes the operation part of the key, so an update and a removal of one DsId can wait
// side by side. kSwap takes the default branch.
const wchar_t* retryKeySuffix(OvFsSyncRetryManager::Type type)
{
    switch (type) {
    case OvFsSyncRetryManager::kUpdate: return L",update";
    case OvFsSyncRetryManager::kRemove: return L",remove";
    default: return L",swap";
    }
}

// Serves updates and removals, where the DsId and the type identify the work: path P gives
// "P,update" or "P,remove". Swaps need the version as well and build their key in retrySwapLater.
std::unique_ptr<OvFsSyncRetryManager::Retry> makeRetryOf(OvFsSyncRetryManager::Type type, const OvDsId& id)
{
    auto retry = std::make_unique<OvFsSyncRetryManager::Retry>();
    retry->type = type;
    retry->dsId = id;
    retry->key = id.getPath() + retryKeySuffix(type);
    return retry;
}

} // namespace

OvFsSyncRetryManager::Retry::Retry() = default;
// Destroying a Retry destroys the file reference it owns, which needs the full OvFileReference
// type included above.
OvFsSyncRetryManager::Retry::~Retry() = default;

OvFsSyncRetryManager::OvFsSyncRetryManager(OvTaskManager* fsTasks, OvDatastoreSession& session, OvFsDb& db,
                                           OvFsDsChangeHandler& engine, OvFsDownloadHandler& downloads)
    : m_session(session), m_db(db), m_engine(engine), m_downloads(downloads),
      // Not serial: a batch due in 2 s must not wait behind one backed off
      // for minutes; the "fs" manager's one thread keeps the runs apart.
      m_group(std::make_unique<OvTaskGroup>(fsTasks, true, false))
{
    m_group->start();
}

OvFsSyncRetryManager::~OvFsSyncRetryManager()
{
    // Queued tasks carry a raw pointer to this object, so the group is stopped before any member
    // is destroyed.
    m_group->stop();
}

// Writes to the database only if the bit really changes. With flags 5 and bit 4, clearing saves 1,
// while setting returns at once. A failed save is logged and the retry goes on without it.
void OvFsSyncRetryManager::storeRetryBit(OvFsInfo& record, uint32_t bit, bool set, const wchar_t* operation)
{
    const uint32_t flags = record.getReconcileFlags();
    if (((flags & bit) != 0) == set)
        return;
    record.setReconcileFlags(set ? flags | bit : flags & ~bit);
    const OvDatabaseStatus status = m_db.saveFileRecord(record);
    if (status != OV_DB_SUCCESS) {
        std::wostringstream fields;
        record.print(fields);
        OV_LOG(s_plog, 5, operation << L" (" << fields.str() << L") failed saving in db with status " << status);
    }
}

void OvFsSyncRetryManager::retryRemoveLater(OvFsInfo& record)
{
    auto retry = makeRetryOf(kRemove, record.getDsId());
    // A record without a valid DsId is dropped by addRetry; flagging it would
    // only make every start try again.
    if (retry->dsId.isValid())
        storeRetryBit(record, OvFsInfo::kRetryRemove, true, L"retryRemoveLater");
    addRetry(std::move(retry));
}

// The flag is stored before queueing, so it is set even if addRetry then finds the same key
// already waiting.
void OvFsSyncRetryManager::retryUpdateLater(OvFsInfo& record)
{
    auto retry = makeRetryOf(kUpdate, record.getDsId());
    if (retry->dsId.isValid())
        storeRetryBit(record, OvFsInfo::kRetryUpdate, true, L"retryUpdateLater");
    addRetry(std::move(retry));
}

// Without a record there is nowhere to set the flag, so this retry lives in memory only.
void OvFsSyncRetryManager::retryUpdateLaterById(const OvDsId& id)
{
    addRetry(makeRetryOf(kUpdate, id));
}

void OvFsSyncRetryManager::retrySwapLater(std::unique_ptr<OvFileReference> reference)
{
    if (!reference) {
        OV_LOG(s_plog, 5, L"retrySwapLater () without a file reference");
        return;
    }
    auto retry = std::make_unique<Retry>();
    retry->type = kSwap;
    // The DsId and the key must be read before the reference is moved into the retry below. Path P
    // and version V give the key "P:V,swap".
    retry->dsId = reference->getGroup().getPath();
    // The version key keeps two downloads of one group apart; a key of its
    // type alone would discard every swap but the first while it waits.
    retry->key = retry->dsId.getPath() + L":" + reference->getKey() + retryKeySuffix(kSwap);
    retry->reference = std::move(reference);
    addRetry(std::move(retry));
}

// Takes ownership, so a retry that is dropped here is destroyed together with its reference. A key
// is in m_keys exactly while its retry waits in a batch or in m_addedDuringRun.
void OvFsSyncRetryManager::addRetry(std::unique_ptr<Retry> retry)
{
    if (!retry)
        return;
    if (!retry->dsId.isValid()) {
        OV_LOG(s_plog, 5, L"addRetry (" << retry->key << L") dropped: \"" << retry->dsId.getPath()
                                        << L"\" is not a valid dsid");
        return;
    }
    if (m_keys.count(retry->key)) {
        OV_LOG(s_plog, 8, L"addRetry (" << retry->key << L") discarded retry because it is already scheduled.");
        return;
    }
    OV_LOG(s_plog, 6, L"addRetry (" << retry->key << L").");
    // Entered before the split below, so duplicates are also caught among retries added during a
    // run.
    m_keys.insert(retry->key);
    if (m_inside) {
        // Placed when the run ends: its wait counts from there.
        m_addedDuringRun.push_back(std::move(retry));
        return;
    }
    // Joins the batch that runs soonest when that is due within the first
    // delay, as a retry joins the one scheduled run; otherwise (nothing
    // queued, or only batches backed off for longer) a run of its own.
    const ACE_Time_Value now = ACE_OS::gettimeofday();
    const ACE_Time_Value delay(kFirstDelaySeconds, 0);
    // Only the front batch needs checking because it is the one due first. If the first delay is 2
    // s, a retry joins a batch due in 1 s and so waits only 1 s; with the front due in 8 s it gets
    // its own batch, which sorts ahead.
    if (!m_batches.empty() && m_batches.front().due <= now + delay) {
        m_batches.front().retries.push_back(std::move(retry));
        return;
    }
    newBatch(now, delay).retries.push_back(std::move(retry));
}

// Returns an empty batch whose task is already scheduled; the caller has to fill it right away.
OvFsSyncRetryManager::Batch& OvFsSyncRetryManager::newBatch(const ACE_Time_Value& now, const ACE_Time_Value& delay)
{
    Batch batch;
    batch.id = m_nextBatchId++;
    batch.due = now + delay;
    // Keeps m_batches sorted by due time, which addRetry relies on when it looks at the front
    // alone. A batch with an equal due time goes behind those already there.
    auto at = std::find_if(m_batches.begin(), m_batches.end(), [&](const Batch& b) { return batch.due < b.due; });
    auto placed = m_batches.insert(at, std::move(batch));
    // The task gets the batch's id rather than a pointer, so a run whose batch is gone finds
    // nothing and returns.
    m_group->addTask(new OvInvoke2Task<void (*)(OvFsSyncRetryManager*, uint64_t), OvFsSyncRetryManager*, uint64_t>(
        m_group.get(), delay, 0, &OvFsSyncRetryManager::runBatchTask, this, placed->id));
    return *placed;
}

// Doubles the first delay for each failed run after the first: starting from 2 s, counts 1, 2 and
// 3 give 2, 4 and 8 s, up to the maximum. A key without a count waits the first delay.
ACE_Time_Value OvFsSyncRetryManager::delayAfterRun(const OvString& key) const
{
    const auto it = m_failedRuns.find(key);
    int64_t seconds = kFirstDelaySeconds;
    // Stopping at the maximum also keeps a large count from overflowing seconds; the min below
    // trims the last doubling if it overshoots.
    for (int32_t runs = it == m_failedRuns.end() ? 1 : it->second; runs > 1 && seconds < kMaxDelaySeconds; --runs)
        seconds *= 2;
    return ACE_Time_Value(static_cast<time_t>(std::min<int64_t>(seconds, kMaxDelaySeconds)), 0);
}

void OvFsSyncRetryManager::runBatchTask(OvFsSyncRetryManager* self, uint64_t batchId)
{
    self->performRetries(batchId);
}

void OvFsSyncRetryManager::performRetries(uint64_t batchId)
{
    auto found = std::find_if(m_batches.begin(), m_batches.end(), [&](const Batch& b) { return b.id == batchId; });
    if (found == m_batches.end())
        return;
    // From here addRetry only collects. New work neither joins a waiting batch nor gets a task
    // until this run is over.
    m_inside = true;
    std::vector<std::unique_ptr<Retry>> retries = std::move(found->retries);
    m_batches.erase(found);
    std::set<OvString> performed;
    for (const auto& retry : retries) {
        // The keys are released before anything is performed; otherwise a retry that fails and
        // asks to come back would be discarded as already scheduled.
        m_keys.erase(retry->key);
        performed.insert(retry->key);
    }

    const size_t n = retries.size();
    OV_LOG(s_plog, 6, L"performRetries () starting with " << n << L" retries to perform.");
    size_t i = 0;
    for (auto& retry : retries) {
        ++i;
        OV_LOG(s_plog, 8, L"performRetries () " << retry->key << L" (retry " << i << L" of " << n << L")");
        try {
            perform(*retry);
        } catch (const OvException& e) {
            // One failing retry must not end the batch, nor the process.
            OV_LOG(s_plog, 5, L"performRetries () " << retry->key << L" failed: " << e);
        }
        // Frees each retry as soon as it is done instead of holding the whole batch until the end.
        retry.reset();
    }

    m_inside = false;
    const ACE_Time_Value end = ACE_OS::gettimeofday();
    std::vector<std::unique_ptr<Retry>> again = std::move(m_addedDuringRun);
    m_addedDuringRun.clear();
    OV_LOG(s_plog, 8, L"performRetries () completed with " << again.size() << L" retries that got rescheduled.");

    // A key this run retried and that came back failed once more in a row;
    // any other key that is not waiting in a later batch is forgotten.
    std::map<OvString, int32_t> failedRuns;
    // Say A has failed twice, and A and B run now. If only A comes back, its count becomes 3 and
    // B's is dropped. C, waiting in another batch, is still in m_keys and keeps its count.
    for (const auto& retry : again) {
        if (!performed.count(retry->key))
            continue;
        const auto it = m_failedRuns.find(retry->key);
        failedRuns[retry->key] = (it == m_failedRuns.end() ? 0 : it->second) + 1;
    }
    for (const auto& [key, runs] : m_failedRuns)
        if (m_keys.count(key) && !failedRuns.count(key))
            failedRuns[key] = runs;
    m_failedRuns = std::move(failedRuns);

    // Retries with the same delay share one batch and one task. The pointers are kept while
    // newBatch inserts further batches, so m_batches must be a container that leaves its elements
    // in place, as std::list does.
    std::map<time_t, Batch*> byDelay;
    for (auto& retry : again) {
        const ACE_Time_Value delay = delayAfterRun(retry->key);
        Batch*& batch = byDelay[delay.sec()];
        if (!batch)
            batch = &newBatch(end, delay);
        batch->retries.push_back(std::move(retry));
    }
}

void OvFsSyncRetryManager::perform(Retry& retry)
{
    switch (retry.type) {
    case kUpdate:
        performUpdate(retry.dsId);
        break;
    case kRemove:
        performRemove(retry.dsId);
        break;
    case kSwap:
        // Ownership of the reference passes to the download handler, so the retry is used up after
        // this call.
        m_downloads.handleFileRef(std::move(retry.reference));
        break;
    }
}

void OvFsSyncRetryManager::performUpdate(const OvDsId& id)
{
    std::unique_ptr<OvFsInfo> record;
    // The flag is cleared before the update is handled. Clearing it afterwards would wipe a flag
    // set by a new request made in the meantime.
    if (m_db.getByDsId(id, record) == OV_DB_SUCCESS && record)
        storeRetryBit(*record, OvFsInfo::kRetryUpdate, false, L"performRetries");
    else
        record.reset();
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session.getObject(object, id);
    if (status == 0 && object) {
        m_engine.handleDsUpdate(std::move(object));
        return;
    }
    // The object is gone for good, so the retry ends here with its flag already cleared.
    if (status == 1) {
        OV_LOG(s_plog, 8, L"performRetries () " << id << L" no longer exists; nothing to update");
        return;
    }
    // The object could not be read: that is this retry failing, so it comes
    // back (and with it the record's flag).
    OV_LOG(s_plog, 5, L"performRetries () failed getting " << id << L" with status " << status);
    // This runs inside performRetries, so the retry lands in m_addedDuringRun under the same key
    // and counts as one more failed run. A status of 0 without an object ends up here too.
    if (record)
        retryUpdateLater(*record);
    else
        retryUpdateLaterById(id);
}

// Works from the local record as it is now, not as it was when the retry was queued, so a record
// removed in the meantime ends the retry quietly.
void OvFsSyncRetryManager::performRemove(const OvDsId& id)
{
    std::unique_ptr<OvFsInfo> record;
    if (m_db.getByDsId(id, record) != OV_DB_SUCCESS || !record) {
        OV_LOG(s_plog, 8, L"performRetries () " << id << L" has no local record; nothing to remove");
        return;
    }
    storeRetryBit(*record, OvFsInfo::kRetryRemove, false, L"performRetries");
    m_engine.removeLocalEntry(*record);
}

// Retries of the run in progress are not counted, since performRetries has already moved them out
// of their batch.
size_t OvFsSyncRetryManager::getNumRetries() const
{
    size_t n = m_addedDuringRun.size();
    for (const Batch& batch : m_batches)
        n += batch.retries.size();
    return n;
}

void OvFsSyncRetryManager::auditDump(OvAuditDump& dump) const
{
    dump.beginElement(L"retrymanager");
    dump.addAttribute(L"inside", m_inside);
    const size_t n = getNumRetries();
    if (n > 0) {
        dump.beginElement(L"retryinfos");
        dump.addAttribute(L"size", static_cast<uint64_t>(n));
        auto dumpRetry = [&dump](const Retry& retry) {
            dump.beginElement(L"retry");
            dump.addAttribute(L"type", static_cast<int>(retry.type));
            dump.addAttribute(L"dsid", retry.dsId.getPath());
            dump.addAttribute(L"key", retry.key);
            dump.endElement();
        };
        // Batches come in due order, followed by the retries still to be placed after the current
        // run.
        for (const Batch& batch : m_batches)
            for (const auto& retry : batch.retries)
                dumpRetry(*retry);
        for (const auto& retry : m_addedDuringRun)
            dumpRetry(*retry);
        dump.endElement();
    }
    // Listed apart from the retries so that the two can be compared: each key here should belong
    // to one retry above.
    if (!m_keys.empty()) {
        dump.beginElement(L"retrykeys");
        dump.addAttribute(L"size", static_cast<uint64_t>(m_keys.size()));
        for (const OvString& key : m_keys) {
            dump.beginElement(L"retry");
            dump.addAttribute(L"key", key);
            dump.endElement();
        }
        dump.endElement();
    }
    dump.endElement();
}
