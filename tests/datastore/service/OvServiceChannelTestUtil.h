// Service channels under test sit at the accepting end of a loopback pair,
// facing a channel of the test at the connecting end.
#pragma once

#include <cstdint>

#include "OvConnection.h"
#include "OvConnectionRef.h"
#include "OvMessageChannel.h"

// Gives both channels the id, attaches each to its end and opens the
// service's end; the initiator opens when the test says so.
inline void ovAttachChannelPair(const OvConnectionRef& client, OvMessageChannel& initiator,
                                const OvConnectionRef& server, OvMessageChannel& service, uint32_t id)
{
    initiator.setChannelID(id);
    initiator.setInitiator(true);
    client->addChannel(&initiator);
    initiator.setConnection(client.get());
    service.setChannelID(id);
    server->addChannel(&service);
    service.setConnection(server.get());
    service.handleOpened(*server);
}
