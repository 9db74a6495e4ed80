// Holds a local volume's database lock for one operation: for writing or for
// reading, unless the volume's database locks internally. Released on
// destruction. The first lock of every local-volume operation.
#pragma once

class OvLocalVolume;

class OvLocalVolumeLock {
public:
    OvLocalVolumeLock(OvLocalVolume& volume, bool write);
    ~OvLocalVolumeLock();
    OvLocalVolumeLock(const OvLocalVolumeLock&) = delete;
    OvLocalVolumeLock& operator=(const OvLocalVolumeLock&) = delete;

    bool isLocked() const { return m_locked; }

private:
    OvLocalVolume& m_volume;
    bool m_locked;
};
