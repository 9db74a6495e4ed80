// The folder sync engine's memory of client change ids. Per object it keeps
// the change id of the engine's own latest save, so that an echo older than
// what the engine has already written is dropped instead of undoing a newer
// local change; and it keeps the highest change id the engine has handled in
// a stored change-id record, saved every 16 advances, so that the next start
// asks only for newer changes. The stored id stays below every handled update
// whose download has not landed yet: a start after the program was killed
// then asks for that update again instead of losing the download for good.
// One instance, on the engine's "fs" task
// manager; every call comes from that manager's single thread (query
// listeners and engine tasks), so nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "OvString.h"
#include "OvTaskGroup.h"

class OvAuditDump;
class OvChidRecord;
class OvDatastoreSession;
class OvDsId;
class OvLogger;
class OvTaskManager;
class OvTestOp;

class OvClientChidManager {
public:
    // The stored record is saved at every multiple of this many advances.
    static constexpr uint32_t kSaveEvery = 16;
    // While downloads hold the stored id back, how often the manager looks
    // whether they have landed.
    static constexpr int kLandedCheckSeconds = 2;

    // Whether the download of an object's update is still pending.
    using PendingCheck = std::function<bool(const OvDsId&)>;

    // Update tasks wait on a serial group of fsTaskManager until the record
    // is loaded.
    explicit OvClientChidManager(OvTaskManager* fsTaskManager);
    // Cancels the update tasks still waiting.
    ~OvClientChidManager();
    OvClientChidManager(const OvClientChidManager&) = delete;
    OvClientChidManager& operator=(const OvClientChidManager&) = delete;

    // Reads the record through the session (kept for the later saves), or
    // creates it at change id 0 and saves it when it does not exist; then
    // starts the update tasks. Throws OvDatastoreException when the record
    // can be neither read nor created.
    void loadRecord(OvDatastoreSession& session, const OvDsId& recordId);

    // Field "clch" greater than the latest handled change id (0 before the
    // record is loaded).
    std::unique_ptr<OvTestOp> createChidTest() const;

    // What an update of an object is to the engine, by its change id.
    enum class UpdateKind {
        // Older than the engine's own latest save: dropped.
        Stale,
        // Equal to it: that save coming back, news to nobody; the entry is
        // forgotten.
        Echo,
        // Newer than any save of the engine, or of an object it never saved.
        Change
    };
    UpdateKind classifyUpdate(const OvDsId& id, int64_t clch);
    // False for an update older than the engine's own latest save of the
    // object. An update equal to it is that save's echo: accepted once, and
    // the entry is forgotten.
    bool acceptUpdate(const OvDsId& id, int64_t clch) { return classifyUpdate(id, clch) != UpdateKind::Stale; }
    // The engine saved or removed the object, leaving it at clch.
    void recordSave(const OvDsId& id, int64_t clch);
    // An accepted update was handled: the latest change id advances to clch
    // (on the update task) once recording is on.
    void recordLatest(int64_t clch);

    // Where pending downloads are asked about; without one nothing is held
    // back. Set before the record is loaded.
    void setPendingCheck(PendingCheck check) { m_pendingCheck = std::move(check); }
    // The engine has handled an update of the object at clch: when that left
    // a download pending, the stored id stays below clch until it lands (an
    // object held already keeps its lower id).
    void holdIfPending(const OvDsId& id, int64_t clch);
    // Lets go of the objects whose downloads are no longer pending; once
    // none is held the latest id is stored, when a hold kept it back.
    void releaseLanded();
    // The change id the stored record may carry: the latest, or one below
    // the oldest held update.
    int64_t getStorable() const;
    size_t getHeldCount() const { return m_held.size(); }

    // From the update query's first complete report on, the latest change id
    // advances and is saved.
    void setRecording(bool recording) { m_recording = recording; }
    bool isRecording() const { return m_recording; }
    // The latest handled change id, -1 while no record is loaded.
    int64_t getLatest() const;

    // Element "chidmanager" with the latest id, the recording flag, the count
    // of advances and the saved change ids.
    void dump(OvAuditDump& dump) const;

    static OvLogger* s_plog;

private:
    // The update task's work.
    void update(int64_t clch);
    static void runUpdate(OvClientChidManager* manager, int64_t clch);
    static void runLandedCheck(OvClientChidManager* manager);
    // Saves the record at the storable id; false (logged) when refused.
    bool store();

    OvTaskGroup m_group;
    std::unique_ptr<OvChidRecord> m_latest;
    bool m_recording = false;
    uint32_t m_recordedCount = 0;
    // Keyed by the DsId's text.
    std::unordered_map<OvString, int64_t> m_saved;
    OvDatastoreSession* m_session = nullptr;
    PendingCheck m_pendingCheck;
    // Objects (DsId text) whose handled update still waits for its
    // download, with that update's change id.
    std::map<OvString, int64_t> m_held;
    // The change id last written to the record; -1 before any.
    int64_t m_stored = -1;
    bool m_landedCheckQueued = false;
};
