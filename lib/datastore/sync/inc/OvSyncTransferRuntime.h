// What the upload queue and the download requests need of the sync manager's
// running machinery: its manager lock, whether sync runs, its threads' task
// groups, the two file channel slots, each with its lanes and idle close, and the local
// session. The part of the manager that starts and stops sync implements it
// and installs it before the first start; tests install their own.
#pragma once

#include <ace/Recursive_Thread_Mutex.h>

#include "OvTransferLimits.h"

class OvDatastoreSession;
class OvFileTransferChannel;
class OvTaskGroup;

class OvSyncTransferRuntime {
public:
    enum Slot { UPLOAD = 0, DOWNLOAD = 1 };

    virtual ~OvSyncTransferRuntime() = default;

    // The manager lock (recursive): every transfer state change holds it.
    virtual ACE_Recursive_Thread_Mutex& managerLock() = 0;
    virtual bool isConfigured() = 0;
    virtual bool isRunning() = 0;

    // Serial group on the "OvSyncManager" thread, owning its tasks:
    // notifications, retries, queue servicing.
    virtual OvTaskGroup& listenerGroup() = 0;
    // Serial group on the "OvSyncManager_Background" thread: hashing.
    virtual OvTaskGroup& hashGroup() = 0;

    // Each slot has kOvTransferLanes lanes (0 first), one channel each.
    // The lane's channel, null when none.
    virtual OvFileTransferChannel* fileChannel(Slot slot, int lane = 0) = 0;
    // A new channel in the lane, connected to the sync server.
    virtual void connectFileChannel(Slot slot, int lane = 0) = 0;
    // Takes the lane's channel out and closes it (deleted later).
    virtual void disconnectFileChannel(Slot slot, int lane = 0) = 0;
    // How many lanes of a slot the transfers use (kOvTransferLanes; tests of
    // the one-at-a-time order give 1).
    virtual int laneCount() { return kOvTransferLanes; }
    // The slot's idle-close task: whether one is pending, arm one (closes
    // every lane's channel after the idle time), drop the pending one.
    virtual bool hasIdleClose(Slot slot) = 0;
    virtual void scheduleIdleClose(Slot slot) = 0;
    virtual void cancelIdleClose(Slot slot) = 0;

    // The session on local records (blocking calls only).
    virtual OvDatastoreSession* localSession() = 0;
};
