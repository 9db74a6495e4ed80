// Makes outgoing connections on the event loop: ACE's connector holding the
// connection while it opens it and, should the opening fail, while ACE
// closes it. A close from another thread may tear the connection down in the
// meantime, and the teardown's release must not free it under them.
// The openings under way are counted, so that whoever owns the connector can
// wait for them to end before it goes: an opening reports to the connection
// manager, and closing the connector does not stop one already running.
#pragma once

#include <condition_variable>
#include <mutex>

#include <ace/Connector.h>

#include "OvConnectionRef.h"
#include "OvConnectionT.h"

template <class Stream, class PeerConnector>
class OvConnectionConnector : public ACE_Connector<OvConnectionT<Stream>, PeerConnector> {
public:
    using Connection = OvConnectionT<Stream>;
    using Base = ACE_Connector<Connection, PeerConnector>;

    // Returns once no connection is being opened here. Not to be called from
    // an opening (it would wait for itself).
    void awaitOpenings()
    {
        std::unique_lock<std::mutex> guard(m_openingLock);
        m_noOpening.wait(guard, [this] { return m_openings == 0; });
    }

protected:
    int activate_svc_handler(Connection* connection) override
    {
        OvConnectionRef hold(connection);
        {
            std::lock_guard<std::mutex> guard(m_openingLock);
            ++m_openings;
        }
        struct Opened {
            OvConnectionConnector& connector;
            ~Opened()
            {
                std::lock_guard<std::mutex> guard(connector.m_openingLock);
                if (--connector.m_openings == 0)
                    connector.m_noOpening.notify_all();
            }
        } opened{*this};
        return Base::activate_svc_handler(connection);
    }

private:
    std::mutex m_openingLock;
    std::condition_variable m_noOpening;
    int m_openings = 0;
};
