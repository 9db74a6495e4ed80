// The sync engine's batches of new files: a burst of adds (one consolidated
// dequeue, one scanned folder) saves its new files' records in one local
// file database commit and hands them to the upload queue together, which
// makes their versions with one volume commit.
#include "OvFsSyncEngine.h"

#include <memory>
#include <utility>
#include <vector>

#include "OvDatabaseStatus.h"
#include "OvFsDb.h"
#include "OvFsEngineHooks.h"
#include "OvFsInfo.h"
#include "OvLog.h"

void OvFsSyncEngine::beginBurst()
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_burstDepth == 0)
        m_burstThread.store(self);
    else if (m_burstThread.load() != self)
        return;
    ++m_burstDepth;
}

void OvFsSyncEngine::endBurst()
{
    if (std::this_thread::get_id() != m_burstThread.load())
        return;
    if (--m_burstDepth == 0) {
        flushNewFiles();
        m_burstThread.store(std::thread::id());
    }
}

bool OvFsSyncEngine::isNewFileHeld(const OvString& folded) const
{
    for (const HeldNewFile& held : m_heldNewFiles) {
        if (held.info.getFsPath() == folded)
            return true;
    }
    return false;
}

bool OvFsSyncEngine::holdNewFile(const OvFsInfo& info, const OvString& path)
{
    // An add from another thread (a folder synced again) is not part of the
    // burst: it is made at once.
    if (std::this_thread::get_id() != m_burstThread.load())
        return false;
    // Two records of one path in a batch would make two groups of one file.
    if (isNewFileHeld(info.getFsPath()))
        flushNewFiles();
    m_heldNewFiles.push_back(HeldNewFile{info, path});
    OV_LOG(s_plog, 8, L"[fs] add \"" << path << L"\" held for its burst's batch (" << m_heldNewFiles.size() << L")");
    if (m_heldNewFiles.size() >= kMaxHeldNewFiles)
        flushNewFiles();
    return true;
}

void OvFsSyncEngine::flushNewFiles()
{
    // Only the burst's thread touches what is held.
    if (std::this_thread::get_id() != m_burstThread.load() || m_heldNewFiles.empty())
        return;
    std::vector<HeldNewFile> held;
    held.swap(m_heldNewFiles);
    std::vector<OvFsInfo*> records;
    records.reserve(held.size());
    for (HeldNewFile& file : held)
        records.push_back(&file.info);
    // The records first, flagged as never saved: the upload queue finds a
    // file through its record, and a process ended before the versions'
    // save leaves records the next start's scan takes up again.
    const bool together = m_context.db.saveFileRecords(records) == OV_DB_SUCCESS;
    if (!together && held.size() > 1)
        OV_LOG(s_plog, 6, L"[fs] saving " << held.size() << L" new files' records together failed: each alone");
    std::vector<std::pair<OvFsInfo*, OvString>> saved;
    saved.reserve(held.size());
    for (HeldNewFile& file : held) {
        if (!together && m_context.db.saveFileRecord(file.info) != OV_DB_SUCCESS) {
            // Without its record the queue could not find the file again.
            OV_LOG(s_plog, 5, L"[fs] add \"" << file.path << L"\" failed saving its record");
            continue;
        }
        saved.emplace_back(&file.info, file.path);
    }
    if (!saved.empty())
        m_context.uploads.queueNewUploads(saved);
}

void OvFsSyncEngine::handleBurstAdd(const OvString& path, OvFsInfo& info, OvFsInfo* stored)
{
    // Off the burst's thread nothing is held to meet.
    if (std::this_thread::get_id() != m_burstThread.load()) {
        handleAdd(path, info, stored);
        return;
    }
    if (stored) {
        flushNewFiles();
        handleAdd(path, info, stored);
        return;
    }
    if (!isNewFileHeld(info.getFsPath())) {
        handleAdd(path, info, nullptr);
        return;
    }
    // The watcher looked the record up while it was held: read it now.
    flushNewFiles();
    std::unique_ptr<OvFsInfo> record;
    const bool found = m_context.db.get(info.getFsPath(), record) == OV_DB_SUCCESS && record;
    handleAdd(path, info, found ? record.get() : nullptr);
}
