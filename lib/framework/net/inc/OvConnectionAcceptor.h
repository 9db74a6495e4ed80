// Accepts incoming connections on the event loop: ACE's acceptor with its
// accepting step replaced. When the acceptor is closed on another thread
// while the event loop's thread is between making a connection and
// accepting into it, ACE's own step finds no event loop and returns without
// closing the connection it was given, which then is never freed. This one
// closes every connection it could not accept into, so that its teardown
// frees it.
#pragma once

#include <ace/Acceptor.h>
#include <ace/OS_NS_errno.h>

#include "OvConnectionT.h"

template <class Stream, class PeerAcceptor>
class OvConnectionAcceptor : public ACE_Acceptor<OvConnectionT<Stream>, PeerAcceptor> {
public:
    using Connection = OvConnectionT<Stream>;

protected:
    int accept_svc_handler(Connection* connection) override
    {
        // No handle needs its event association reset: that is for event
        // loops over Windows events only.
        if (this->acceptor().accept(connection->peer(), nullptr, nullptr, true, false) == -1) {
            ACE_Errno_Guard error(errno);
            connection->close(CLOSE_DURING_NEW_CONNECTION);
            return -1;
        }
        return 0;
    }
};
