// Holds a local volume's database lock for one operation: for writing or for
// reading, unless the volume's database locks internally. Released on
// destruction. The first lock of every local-volume operation.
//
// A read that needs no exclusion from writers beyond a consistent view (a
// get, a query, a count) may ask for a snapshot instead: where the database
// offers snapshot reads it holds one and no lock, so it never waits for a
// group's commit and flush; elsewhere it takes the lock for reading.
#pragma once

class OvDatabase;
class OvLocalVolume;

class OvLocalVolumeLock {
public:
    struct SnapshotRead {};
    static constexpr SnapshotRead kSnapshotRead{};

    OvLocalVolumeLock(OvLocalVolume& volume, bool write);
    OvLocalVolumeLock(OvLocalVolume& volume, SnapshotRead);
    ~OvLocalVolumeLock();
    OvLocalVolumeLock(const OvLocalVolumeLock&) = delete;
    OvLocalVolumeLock& operator=(const OvLocalVolumeLock&) = delete;

    bool isLocked() const { return m_locked; }

private:
    OvLocalVolume& m_volume;
    bool m_locked;
    // The database whose snapshot this holds (null: none).
    OvDatabase* m_snapshot = nullptr;
};
