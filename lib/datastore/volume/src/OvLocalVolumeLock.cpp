/*
 * Holds a volume's database lock, shared or exclusive, for the lifetime of the object, or takes no
 * lock where the database does its own locking. The destructor undoes just what the constructor
 * took.
 */
#include "OvLocalVolumeLock.h"

#include "OvDatabase.h"
#include "OvLocalVolume.h"

OvLocalVolumeLock::OvLocalVolumeLock(OvLocalVolume& volume, bool write) : m_volume(volume), m_locked(false)
{
    OvDatabase* db = volume.m_database.get();
    if (db && db->doesOwnLocking())
        return;
    if (write)
        volume.m_databaseLock.acquire_write();
    else
        volume.m_databaseLock.acquire_read();
    m_locked = true;
}

OvLocalVolumeLock::OvLocalVolumeLock(OvLocalVolume& volume, SnapshotRead) : m_volume(volume), m_locked(false)
{
    OvDatabase* db = volume.m_database.get();
    if (db && db->doesOwnLocking())
        return;
    // A snapshot replaces the shared lock; if none can be begun, the read falls back to that lock.
    if (db && db->beginReadSnapshot()) {
        m_snapshot = db;
        return;
    }
    volume.m_databaseLock.acquire_read();
    m_locked = true;
}

OvLocalVolumeLock::~OvLocalVolumeLock()
{
    if (m_snapshot)
        m_snapshot->endReadSnapshot();
    if (m_locked)
        m_volume.m_databaseLock.release();
}
