/*
 * Answers requests to find a user by id or by name. The request handler passes the decoded message
 * to the channel, which asks the authentication manager and sends a reply under the request's
 * message id. An unknown user, a request with neither id nor name, and an authentication exception
 * all lead to a "not found" reply, so the requester is not left without an answer in these cases.
 */
#include "OvNameResolverChannel.h"

#include <memory>

#include "OvAuthException.h"
#include "OvAuthManager.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvMessageHeader.h"
#include "OvNameResolverMsg.h"
#include "OvObjectFactory.h"
#include "OvRequestHandlerT.h"
#include "OvUser.h"

OvLogger* OvNameResolverChannel::s_plog = ovGetLogger(L"datastore.name_resolver");

namespace {
OvObjectFactoryT<OvNameResolverChannel> s_nameResolverChannelFactory(L"OvNameResolverChannel", L"OvMessageChannel");
} // namespace

class OvResolveRequestHdlr : public OvRequestHandlerT<OvNameResolverChannel, OvNameResolverMsg> {
public:
    explicit OvResolveRequestHdlr(OvNameResolverChannel* channel)
        : OvRequestHandlerT(OvNameResolverMsg::kMessageType, channel)
    {
    }
    void handle(const OvMessageHeader& header, std::unique_ptr<OvNameResolverMsg> request,
                OvConnection& connection) override
    {
        m_channel->handleResolveRequest(header, *request, connection);
    }
};

OvNameResolverChannel::OvNameResolverChannel() : m_requestHandler(std::make_unique<OvResolveRequestHdlr>(this))
{
    initRequestHandler(m_requestHandler.get());
}

OvNameResolverChannel::~OvNameResolverChannel() = default;

void OvNameResolverChannel::handleResolveRequest(const OvMessageHeader& header, const OvNameResolverMsg& request,
                                                 OvConnection& connection)
{
    std::unique_ptr<OvObject> found;
    try {
        OvObject* user = nullptr;
        bool exists = false;
        // An id takes precedence: when one is given, the name is ignored. With neither, no lookup
        // is made and the user stays null, which leads to the "not found" reply.
        if (request.id == OvNameResolverMsg::kNoId) {
            if (request.name.empty()) {
                OV_LOG(s_plog, 5, L"resolve request missing valid id or username");
            } else {
                OV_LOG(s_plog, 8, L"Resolving user with username " << request.name);
                exists = OvAuthManager::instance().getUser(request.domain, request.name, user);
            }
        } else {
            OV_LOG(s_plog, 8, L"Resolving user with ID " << request.id);
            exists = OvAuthManager::instance().getUserById(request.domain, request.id, user);
        }
        // Ownership is taken before the result is checked, so an object handed back together with
        // a false result is still freed.
        found.reset(user);
        if (!exists)
            found.reset();
    } catch (const OvAuthException& e) {
        OV_LOG(s_plog, 5, L"handleResolveRequest: user lookup failed with auth exception: " << e.getMessage());
        found.reset();
    }

    OvNameResolverMsg reply;
    reply.domain = request.domain;
    // Casting a null pointer yields null, so a missing user and an object of another type both
    // take the failure branch.
    const auto* user = dynamic_cast<const OvUser*>(found.get());
    if (user) {
        OV_LOG(s_plog, 8, L"resolve succeeded");
        reply.id = static_cast<uint32_t>(user->getUserId());
        reply.name = user->getUsername();
        reply.found = true;
    } else {
        OV_LOG(s_plog, 8, L"resolve failed");
        // A failed reply repeats what was asked: a request for id 42 comes back with id 42 and
        // found false. A successful one carries both values from the user, so a request by name
        // learns the id.
        reply.id = request.id;
        reply.name = request.name;
        reply.found = false;
    }
    sendMessage(makeMessage(reply, OvNameResolverMsg::kMessageType, OvMessageHeader::kFlagResponse, header.m_msgID),
                &connection, true);
}
