// Service channels under test sit at the accepting end of a connection,
// facing a channel of the test at the connecting end.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "OvConnection.h"
#include "OvConnectionRef.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvNameResolverMsg.h"
#include "OvTestProtoChannel.h"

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

// One name resolver request and the answer expected to it.
struct OvResolveCase {
    const char* what;
    const wchar_t* domain;
    uint32_t id;
    const wchar_t* name;
    bool found;
    uint32_t answeredId;
    const wchar_t* answeredName;
};

// Sends every request on the channel at once, then checks the answers, in
// order, as the inbox received them: status 0 and the expected body.
inline void ovCheckResolveCases(OvMessageChannel& channel, OvTestInbox& inbox, const std::vector<OvResolveCase>& cases)
{
    for (const OvResolveCase& c : cases) {
        OvNameResolverMsg request;
        request.domain = c.domain;
        request.id = c.id;
        request.name = c.name;
        channel.sendRequest(channel.makeMessage(request, OvNameResolverMsg::kMessageType, 0, 0), nullptr, nullptr,
                            true);
    }
    ASSERT_TRUE(inbox.waitForMessages(cases.size()));
    const std::vector<OvMessageHeader> headers = inbox.headers();
    std::vector<OvRecord> bodies = inbox.bodies();
    for (size_t i = 0; i < cases.size(); ++i) {
        const OvResolveCase& c = cases[i];
        EXPECT_EQ(0u, headers[i].m_iStatus) << c.what;
        OvNameResolverMsg reply;
        ASSERT_NO_THROW(reply.load(bodies[i])) << c.what;
        EXPECT_EQ(c.found, reply.found) << c.what;
        EXPECT_EQ(c.answeredId, reply.id) << c.what;
        EXPECT_EQ(OvString(c.answeredName), reply.name) << c.what;
        EXPECT_EQ(OvString(c.domain), reply.domain) << c.what;
    }
}
