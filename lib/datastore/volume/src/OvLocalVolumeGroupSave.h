// A save of a server volume waiting for, or running in, a group commit (see
// OvLocalVolume.h); private to the volume's sources.
#pragma once

#include <functional>
#include <memory>

#include "OvAuthToken.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeOperation.h"
#include "OvRecord.h"

// One save waiting for, or running in, a group.
struct OvLocalVolume::GroupSave {
    GroupSave(const OvAuthToken& t, const OvRecord& r, uint32_t f) : token(t), record(r), flags(f) {}

    OvAuthToken token;
    OvRecord record;
    uint32_t flags;
    // Called once, with no lock of the volume held, when the save's group has
    // committed (or the save failed).
    std::function<void(std::unique_ptr<OvRecord>, OvVolumeStatus)> done;
    // Set for a caller that waits for its answer: hands it the runner's role.
    std::function<void()> promote;

    SaveTarget target;
    OvVolumeStatus status = VOL_STATUS_SYSTEM_ERROR;
    // Set once the save has run; whether it still waits for a group attempt.
    bool settled = false;
    OvRecord result;
    // Kept until the commit: its pending changes, bucket change id and
    // orphan requests follow the commit.
    std::unique_ptr<OvLocalVolumeOperation> op;
};
