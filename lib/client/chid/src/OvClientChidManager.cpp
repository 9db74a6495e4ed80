/*
 * Sorts incoming updates by comparing their change ids with the engine's own saves, and keeps one
 * advancing id in a datastore record. loadRecord comes first: it sets the session, the record and
 * m_stored, then starts the group on which update tasks wait. After that recordLatest queues
 * runUpdate, and update() raises the id in memory and, at every sixteenth counted advance, calls
 * releaseLanded and store. Entries that holdIfPending adds to m_held lower what getStorable
 * returns, and so what store writes, until a repeated check finds them landed. The id in memory
 * and the written one can therefore differ.
 */
#include "OvClientChidManager.h"

#include <algorithm>
#include <utility>

#include "OvAuditDump.h"
#include "OvChidRecord.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvTaskManager.h"
#include "OvValue.h"
#include "OvVolume.h"

OvLogger* OvClientChidManager::s_plog = ovGetLogger(L"libclient.chidmanager");

namespace {

// The record is the engine's own bookkeeping: no open query is told of it.
constexpr uint32_t kChidRecordSaveFlags = OvVolume::FLAG_NO_DISPATCH;
// The first prime of the bucket table at or above the 100 entries the map is
// sized for.
constexpr size_t kSavedChidBuckets = 193;

} // namespace

OvClientChidManager::OvClientChidManager(OvTaskManager* fsTaskManager) : m_group(fsTaskManager, true, true)
{
    m_saved.max_load_factor(1.0f);
    // With a load factor of 1 the map takes at least 193 entries before it has to rehash.
    m_saved.rehash(kSavedChidBuckets);
}

OvClientChidManager::~OvClientChidManager()
{
    // No update task may run on the members below once they go.
    m_group.stop();
}

void OvClientChidManager::loadRecord(OvDatastoreSession& session, const OvDsId& recordId)
{
    // Kept as a bare pointer that store() uses later, so the session must outlive the last save.
    m_session = &session;
    std::unique_ptr<OvDatastoreObject> object;
    int32_t status = session.getObject(object, recordId);
    if (status == 0) {
        auto* record = dynamic_cast<OvChidRecord*>(object.get());
        if (record) {
            // Ownership moves only after the cast has succeeded; an object of another type stays
            // with the local pointer and is freed on return.
            object.release();
            m_latest.reset(record);
        } else {
            // Something else at the record's identifier: the handled change
            // id cannot be known, and overwriting it would lose that object.
            status = OvDatastoreSession::kStatusFailure;
        }
    } else if (status == 1) {
        OV_LOG(s_plog, 8, L"initializing new chid record");
        auto record = std::make_unique<OvChidRecord>();
        record->setPath(recordId);
        record->setChid(0);
        // The new record becomes m_latest only once this save has succeeded, so a refusal leaves
        // the manager without a record it could not store.
        status = session.saveObject(*record, kChidRecordSaveFlags);
        if (status == 0)
            m_latest = std::move(record);
    }
    // Covers a failed read and an object of another type as well as a refused first save. The
    // throw leaves the group unstarted.
    if (status != 0) {
        OV_LOG(s_plog, 5, L"save new chid record failed with status " << status);
        OV_THROW(OvDatastoreException(L"OvFsQueryManager - chid record initialization failed"));
    }
    OV_LOG(s_plog, 8, L"loaded change id " << m_latest->getChid());
    m_stored = m_latest->getChid();
    // Started last, because update() uses m_latest without testing it.
    m_group.start();
}

std::unique_ptr<OvTestOp> OvClientChidManager::createChidTest() const
{
    // This is the id in memory, not the storable one; the two agree right after loading. The test
    // is strict: with 40 loaded, an object at 41 matches and one at 40 does not.
    const int64_t latest = m_latest ? m_latest->getChid() : 0;
    return std::make_unique<OvGreaterThanOp>("clch", OvValue(static_cast<long long>(latest)), false);
}

// With 12 saved for an object, an update at 11 is Stale and one at 13 is a Change, and both leave
// the entry in place. One at 12 is the Echo and erases it, so a second update at 12 would then
// count as a Change.
OvClientChidManager::UpdateKind OvClientChidManager::classifyUpdate(const OvDsId& id, int64_t clch)
{
    const auto found = m_saved.find(id.getPath());
    if (found == m_saved.end()) {
        OV_LOG(s_plog, 8, L"Accepting first update on " << id.getPath() << L" with chid " << clch);
        return UpdateKind::Change;
    }
    const int64_t saved = found->second;
    if (clch > saved) {
        OV_LOG(s_plog, 8, L"Accepting new update on " << id.getPath() << L" with chid " << clch << L" (previously "
                                                      << saved << L")");
        return UpdateKind::Change;
    }
    if (clch == saved) {
        OV_LOG(s_plog, 8, L"Accepting update and pruning map on " << id.getPath() << L" with chid " << clch);
        m_saved.erase(found);
        return UpdateKind::Echo;
    }
    OV_LOG(s_plog, 8, L"Rejecting stale update on " << id.getPath() << L" with chid " << clch << L" (previously "
                                                    << saved << L")");
    return UpdateKind::Stale;
}

// An entry only ever rises: after a save at 12, one at 10 is logged and ignored, and one at 12
// changes nothing. Entries leave the map only through the echo in classifyUpdate.
void OvClientChidManager::recordSave(const OvDsId& id, int64_t clch)
{
    const auto found = m_saved.find(id.getPath());
    if (found == m_saved.end()) {
        OV_LOG(s_plog, 8, L"Inserting " << id.getPath() << L" with chid " << clch);
        m_saved.emplace(id.getPath(), clch);
    } else if (clch > found->second) {
        OV_LOG(s_plog, 8, L"Updating " << id.getPath() << L" from chid " << found->second << L" to " << clch);
        found->second = clch;
    } else if (clch < found->second) {
        OV_LOG(s_plog, 5, L"Chid of " << id.getPath() << L" decreased from " << found->second << L" to " << clch);
    }
}

void OvClientChidManager::recordLatest(int64_t clch)
{
    // This is a first filter only, since tasks already queued may raise the id before this one
    // runs. With the latest at 10, both 12 and 11 are queued; once 12 has run, update() finds that
    // 11 no longer advances. Ids arriving while recording is off are dropped, not kept for later.
    if (!m_recording || !m_latest || clch <= m_latest->getChid())
        return;
    m_group.addTask(new OvInvoke2Task<void (*)(OvClientChidManager*, int64_t), OvClientChidManager*, int64_t>(
        &m_group, &OvClientChidManager::runUpdate, this, clch));
}

int64_t OvClientChidManager::getLatest() const { return m_latest ? m_latest->getChid() : -1; }

void OvClientChidManager::runUpdate(OvClientChidManager* manager, int64_t clch) { manager->update(clch); }

void OvClientChidManager::update(int64_t clch)
{
    const int64_t old = m_latest->getChid();
    const bool advances = clch > old;
    // The debug line tells whether this advance is one that saves.
    const bool saves = advances && m_recording && (m_recordedCount + 1) % kSaveEvery == 0;
    OV_LOG(s_plog, 8, L"ChangeIdManager::update {old:" << old << L" new:" << clch
                                                      << L" save:" << (saves ? L"true" : L"false") << L"}");
    if (!advances)
        return;
    m_latest->setChid(clch);
    // Recording may have been switched off after the task was queued; the id in memory still
    // advances, but the step is neither counted nor saved.
    if (!m_recording)
        return;
    ++m_recordedCount;
    // Advances are counted, not ids: a jump from 10 to 500 is one step.
    if (m_recordedCount % kSaveEvery != 0)
        return;
    // Landed downloads are let go first, so that they no longer lower the id written next.
    releaseLanded();
    store();
}

void OvClientChidManager::holdIfPending(const OvDsId& id, int64_t clch)
{
    if (!m_pendingCheck || !m_pendingCheck(id))
        return;
    // emplace leaves an existing entry alone, so an object held at 20 stays there for an update at
    // 25 and drops to 18 for one at 18.
    const auto held = m_held.emplace(id.getPath(), clch);
    if (!held.second && clch < held.first->second)
        held.first->second = clch;
    OV_LOG(s_plog, 8, L"download of " << id.getPath() << L" pending: the stored change id stays below "
                                      << held.first->second);
    // One queued check serves all held objects.
    if (m_landedCheckQueued)
        return;
    m_landedCheckQueued = true;
    m_group.addTask(new OvInvoke1Task<void (*)(OvClientChidManager*), OvClientChidManager*>(
        &m_group, ACE_Time_Value(kLandedCheckSeconds, 0), 0, &OvClientChidManager::runLandedCheck, this));
}

void OvClientChidManager::runLandedCheck(OvClientChidManager* manager)
{
    // Cleared first, as this task has left the queue. The flag is tested again after releaseLanded
    // so that a check queued in the meantime is not doubled.
    manager->m_landedCheckQueued = false;
    manager->releaseLanded();
    // Still waiting: look again later.
    if (!manager->m_held.empty() && !manager->m_landedCheckQueued) {
        manager->m_landedCheckQueued = true;
        manager->m_group.addTask(new OvInvoke1Task<void (*)(OvClientChidManager*), OvClientChidManager*>(
            &manager->m_group, ACE_Time_Value(kLandedCheckSeconds, 0), 0, &OvClientChidManager::runLandedCheck,
            manager));
    }
}

void OvClientChidManager::releaseLanded()
{
    // Leaving here keeps the catch-up save at the end for calls that release the last hold;
    // otherwise it could run with nothing ever held.
    if (m_held.empty())
        return;
    for (auto held = m_held.begin(); held != m_held.end();) {
        if (m_pendingCheck && m_pendingCheck(OvDsId(held->first))) {
            ++held;
            continue;
        }
        OV_LOG(s_plog, 8, L"download of " << held->first << L" no longer pending");
        held = m_held.erase(held);
    }
    // The last landing lets the record catch up at once rather than at the
    // next sixteenth advance, which may never come.
    if (m_held.empty() && m_recording && m_latest && m_stored < m_latest->getChid())
        store();
}

// With the latest at 50 and updates held at 42 and 47, the result is 41, the smallest of 50, 41
// and 46. A hold above the latest has no effect.
int64_t OvClientChidManager::getStorable() const
{
    if (!m_latest)
        return -1;
    int64_t storable = m_latest->getChid();
    for (const auto& held : m_held)
        storable = std::min(storable, held.second - 1);
    return storable;
}

bool OvClientChidManager::store()
{
    if (!m_session || !m_latest)
        return false;
    // The record object carries the latest id in memory; it is written at
    // the storable one and set back.
    const int64_t latest = m_latest->getChid();
    // An update held at 0 would give -1; the floor is 0, the id a new record starts with. The
    // value may also be lower than the one stored before, when an older update is held after a
    // save.
    const int64_t storable = std::max<int64_t>(getStorable(), 0);
    m_latest->setChid(storable);
    const int32_t status = m_session->saveObject(*m_latest, kChidRecordSaveFlags);
    // Restored before the status is looked at, so a refused save cannot pull the id in memory
    // back. m_stored then keeps its old value, and a later store() tries again.
    m_latest->setChid(latest);
    if (status != 0) {
        OV_LOG(s_plog, 5, L"ChangeIdManager::update failed saving with status " << status);
        return false;
    }
    if (storable < latest)
        OV_LOG(s_plog, 8, L"stored change id " << storable << L" below the latest " << latest
                                               << L" for pending downloads");
    m_stored = storable;
    return true;
}

// A missing record shows as NULL, and save_map is left out when empty. The pairs come in the hash
// map's order, which is not fixed. Held updates and the stored id are not written.
void OvClientChidManager::dump(OvAuditDump& dump) const
{
    dump.beginElement(L"chidmanager");
    if (m_latest)
        dump.addAttribute(L"latest", m_latest->getChid());
    else
        dump.addAttribute(L"latest", L"NULL");
    dump.addAttribute(L"recording", m_recording);
    dump.addAttribute(L"cchids", m_recordedCount);
    if (!m_saved.empty()) {
        dump.beginElement(L"save_map");
        dump.addAttribute(L"size", static_cast<uint64_t>(m_saved.size()));
        for (const auto& entry : m_saved) {
            dump.beginElement(L"pair");
            dump.addAttribute(L"dsid", entry.first);
            dump.addAttribute(L"chid", entry.second);
            dump.endElement();
        }
        dump.endElement();
    }
    dump.endElement();
}
