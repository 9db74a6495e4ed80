// The pool on which the relay server's datastore results are turned into
// replies, one serial group per relay channel. One per process, created and
// started on first use with as many threads as the shared task manager.
#pragma once

#include "OvThreadTaskManager.h"

class OvVRSResultTaskManager : public OvThreadTaskManager {
public:
    static OvVRSResultTaskManager* instance();

private:
    OvVRSResultTaskManager();
};
