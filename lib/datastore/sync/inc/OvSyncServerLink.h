// How the sync manager reaches its sync server without naming the relay
// layer that sits beside it: a fresh remote volume per start of sync whose
// relay channels report their states, and file channels with a connection
// each, all reporting their states to the sync manager's channel listener.
// The relay layer implements it and installs it in the sync manager before
// the lifecycle start. Called from the sync manager's threads and the
// lifecycle thread; never from an event-loop thread.
#pragma once

#include <memory>

#include "OvFileTransferChannel.h"

class OvChannelStatusListener;
class OvServerAddr;
class OvVolume;

// A file channel to the sync server, as the sync manager connects and closes
// it; the transfers push and request through its OvFileTransferChannel side.
class OvSyncFileChannel : public OvFileTransferChannel {
public:
    // A connection of its own, no reconnect on loss, no delay; the listener
    // hears its states (5 open, 6 closed) until removed.
    virtual void connect(const OvServerAddr& server, OvChannelStatusListener* listener) = 0;
    virtual void removeStatusListener(OvChannelStatusListener* listener) = 0;
    // Closes the channel (an open one tells its peer), then its connection
    // without retry. False when it had no connection.
    virtual bool close() = 0;
};

class OvSyncServerLink {
public:
    virtual ~OvSyncServerLink() = default;
    // A new remote volume, not connected.
    virtual std::unique_ptr<OvVolume> createRemoteVolume() = 0;
    // Registers the listener on every relay channel of the volume, then
    // connects them to the server without reconnect on loss, without sharing
    // a connection, after delaySeconds.
    virtual void connectRemoteVolume(OvVolume& volume, const OvServerAddr& server, OvChannelStatusListener* listener,
                                     int delaySeconds) = 0;
    // Removes the listener from every relay channel and closes them.
    virtual void closeRemoteVolume(OvVolume& volume, OvChannelStatusListener* listener) = 0;
    // Null when this link carries no file transfers.
    virtual std::unique_ptr<OvSyncFileChannel> createFileChannel() = 0;
};
