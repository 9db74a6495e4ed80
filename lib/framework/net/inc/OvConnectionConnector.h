// Makes outgoing connections on the event loop: ACE's connector holding the
// connection while it opens it and, should the opening fail, while ACE
// closes it. A close from another thread may tear the connection down in the
// meantime, and the teardown's release must not free it under them.
#pragma once

#include <ace/Connector.h>

#include "OvConnectionRef.h"
#include "OvConnectionT.h"

template <class Stream, class PeerConnector>
class OvConnectionConnector : public ACE_Connector<OvConnectionT<Stream>, PeerConnector> {
public:
    using Connection = OvConnectionT<Stream>;
    using Base = ACE_Connector<Connection, PeerConnector>;

protected:
    int activate_svc_handler(Connection* connection) override
    {
        OvConnectionRef hold(connection);
        return Base::activate_svc_handler(connection);
    }
};
