// The progress of removing the local records of a path (a sync root that
// stops syncing, a deleted folder), published through the platform event
// manager so that the client API can tell the application how much is left.
// Only the base's fields are serialised: the events file records the kind.
#pragma once

#include <cstdint>

#include "OvDsId.h"
#include "OvPlatformEvent.h"
#include "OvString.h"

class OvFsSyncStatusEvent : public OvPlatformEvent {
public:
    OvFsSyncStatusEvent(const OvString& path, const OvDsId& root, int32_t status)
        : OvPlatformEvent(L"fs_sync_status"), m_path(path), m_root(root), m_status(status)
    {
    }

    // The local path of the record being removed; empty when the removal
    // could not start.
    const OvString& getPath() const { return m_path; }
    // The entry whose removal was started: listeners keep the events of
    // their own root.
    const OvDsId& getRoot() const { return m_root; }
    // Work left, in quarters of the records; 0 when the removal is over.
    int32_t getStatus() const { return m_status; }

private:
    OvString m_path;
    OvDsId m_root;
    int32_t m_status;
};
