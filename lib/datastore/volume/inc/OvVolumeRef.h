// A counted use of a volume the volume manager handed out: while it lives the
// manager does not delete the volume, even when the volume is dropped
// meanwhile (the drop waits for the uses to end). Move-only; one thread at a
// time. A reference made from a bare pointer counts nothing: its holder keeps
// the volume alive by other means (a session pinned to its volume).
#pragma once

class OvVolume;
class OvVolumeManager;

class OvVolumeRef {
public:
    OvVolumeRef() = default;
    // Uncounted.
    static OvVolumeRef unmanaged(OvVolume* volume);
    ~OvVolumeRef();
    OvVolumeRef(OvVolumeRef&& other) noexcept;
    OvVolumeRef& operator=(OvVolumeRef&& other) noexcept;
    OvVolumeRef(const OvVolumeRef&) = delete;
    OvVolumeRef& operator=(const OvVolumeRef&) = delete;

    OvVolume* get() const { return m_volume; }
    OvVolume* operator->() const { return m_volume; }
    OvVolume& operator*() const { return *m_volume; }
    explicit operator bool() const { return m_volume != nullptr; }
    // Ends the use now.
    void reset();

private:
    friend class OvVolumeManager;
    // Counted: the manager has counted the use already.
    OvVolumeRef(OvVolume* volume, OvVolumeManager* manager) : m_volume(volume), m_manager(manager) {}

    OvVolume* m_volume = nullptr;
    OvVolumeManager* m_manager = nullptr;
};
