// The download side of the sync manager: the versions asked for and not yet
// seen complete, each with the group it was asked with, so that a replaced
// download channel can ask for them again. Guarded by the manager lock.
#pragma once

#include <map>
#include <memory>

#include "OvFileGroup.h"
#include "OvString.h"

struct OvSyncDownloadState {
    // Upload key → the group the version was requested with (shared by the
    // versions of one request).
    std::map<OvString, std::shared_ptr<const OvFileGroup>> requested;
    // Upload key → the download lane (channel) it was asked for on.
    std::map<OvString, int> lanes;
};
