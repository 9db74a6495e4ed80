// The one-thread task manager on which the volume lookups of every session's
// asynchronous calls run, one after another. Started on first use, stopped and
// destroyed at process exit; it never reads configuration.
#pragma once

#include "OvThreadTaskManager.h"

class OvVolumeLookupTaskMgr : public OvThreadTaskManager {
public:
    static OvVolumeLookupTaskMgr* instance();
    ~OvVolumeLookupTaskMgr() override;

private:
    OvVolumeLookupTaskMgr();
};
