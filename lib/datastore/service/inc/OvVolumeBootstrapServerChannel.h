// The service end of the volume bootstrap channel: hands each "VolBootstrap"
// request the next value of the service's volume counter (10001 first). The
// protocol channel creates it, under the client end's type name, when a peer
// that logged in asks for one; it lives as long as its connection. Requests
// are answered one at a time, in order, on the channel's own serial task
// group; the datastore session it increments through opens on the first one.
#pragma once

#include <cstdint>
#include <memory>

#include "OvMessageChannel.h"

class OvBootstrapRequestHdlr;
class OvDatastoreSession;
class OvLogger;
class OvTaskGroup;

class OvVolumeBootstrapServerChannel : public OvMessageChannel {
public:
    // The value a missing counter starts from.
    static constexpr int64_t kFirstVolumeId = 10001;

    OvVolumeBootstrapServerChannel();
    // Stops the task group (a running request finishes) before anything goes.
    ~OvVolumeBootstrapServerChannel() override;

    // Queues the answer to the request with that message id.
    void queueRequest(uint32_t msgId);
    // Task group only: increments the counter and answers the request with
    // the new id, or with status 3 when the counter cannot be incremented.
    void provisionVolumeId(uint32_t msgId);

    // Drops the queued requests and closes the session, then handles the
    // loss as every channel does.
    void handleLostConnection() override;
    // However the channel closes (its peer closing it too), the running
    // request finishes first and the queued ones are dropped: a request left
    // running on a closed channel could hold the last hold on the connection,
    // whose release then destroys this channel from inside its own request,
    // which waits for itself for good.
    void handleClose() override;
    OvString getPeerObjectType() const override;

    static OvLogger* s_plog;

private:
    std::unique_ptr<OvBootstrapRequestHdlr> m_requestHandler;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    // Used on the task group only, and after it has stopped.
    std::unique_ptr<OvDatastoreSession> m_session;
};
