// The worker pool that runs server-side volume work (the relay server's
// requests, a server volume's upkeep). Created on first use, so a client
// process never has one; sized once, from the shared task manager's thread
// count at that moment; runs until the process ends.
#pragma once

#include "OvThreadTaskManager.h"

class OvVolumeServerThreadPool : public OvThreadTaskManager {
public:
    // Created and started on first call.
    static OvVolumeServerThreadPool* instance();

private:
    OvVolumeServerThreadPool();
};
