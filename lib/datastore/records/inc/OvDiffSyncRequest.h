// A file group that asks for a differential upload of one of its versions.
// Stored beside ordinary groups; status displays skip it, since the
// differential upload reports its own progress.
#pragma once

#include "OvFileGroup.h"

class OvDiffSyncRequest : public OvFileGroup {
public:
    OvDiffSyncRequest() = default;
};
