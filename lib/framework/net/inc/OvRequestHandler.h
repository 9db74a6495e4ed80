// Serves every request of one type on a channel. Registered once by the
// channel class that owns it and kept as long as that channel.
#pragma once

#include "OvMessageHandler.h"

class OvConnection;
class OvMessage;

class OvRequestHandler : public OvMessageHandler {
public:
    explicit OvRequestHandler(const OvString& type) : OvMessageHandler(type) {}

    // The message is reused by the connection after the call: keep copies.
    virtual void handleRequest(OvMessage& message, OvConnection& connection) = 0;
};
