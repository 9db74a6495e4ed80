// Tells a peer whether a user exists, by id or by name within a domain, and
// the user's id and name, as the authentication manager knows them. The
// protocol channel creates it only for a peer that logged in, on request, and
// owns it with its connection. Requests are answered on the event-loop thread
// that delivers them, one at a time.
#pragma once

#include <memory>

#include "OvMessageChannel.h"

class OvLogger;
class OvMessageHeader;
class OvNameResolverMsg;
class OvResolveRequestHdlr;

class OvNameResolverChannel : public OvMessageChannel {
public:
    OvNameResolverChannel();
    ~OvNameResolverChannel() override;

    // Always answers with status 0; a user not found (or a failed lookup)
    // echoes the request's id and name with "found" false.
    void handleResolveRequest(const OvMessageHeader& header, const OvNameResolverMsg& request,
                              OvConnection& connection);

    static OvLogger* s_plog;

private:
    std::unique_ptr<OvResolveRequestHdlr> m_requestHandler;
};
