/*
 * Gives out new volume ids by incrementing a counter kept in the datastore. An incoming request is
 * queued by its message id on a task group; the task increments the counter through a superuser
 * session and sends back the id, or an error status. Because running tasks use both the channel
 * and its session, closing stops the group before the session, and destruction stops the group
 * first.
 */
#include "OvVolumeBootstrapServerChannel.h"

#include <memory>

#include "OvAuthToken.h"
#include "OvBootstrapMsg.h"
#include "OvDatastoreCounter.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvMessageHeader.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRequestHandlerT.h"
#include "OvTask.h"
#include "OvTaskGroup.h"

OvLogger* OvVolumeBootstrapServerChannel::s_plog = ovGetLogger(L"datastore.volume_bootstrap");

namespace {
// Peers ask for the client end's type; this end answers under that name.
OvObjectFactoryT<OvVolumeBootstrapServerChannel> s_volumeBootstrapServerChannelFactory(OvBootstrapMsg::kChannelType, L"OvMessageChannel");

constexpr uint32_t kStatusSystemError = 3;
} // namespace

// The body of a request carries nothing the answer depends on: each request
// is queued by its message id.
class OvBootstrapRequestHdlr : public OvRequestHandlerT<OvVolumeBootstrapServerChannel, OvBootstrapMsg> {
public:
    explicit OvBootstrapRequestHdlr(OvVolumeBootstrapServerChannel* channel)
        : OvRequestHandlerT(OvBootstrapMsg::kMessageType, channel)
    {
    }
    void handle(const OvMessageHeader& header, std::unique_ptr<OvBootstrapMsg>, OvConnection&) override
    {
        m_channel->queueRequest(header.m_msgID);
    }
};

namespace {

// Holds a plain pointer to the channel, which must outlive the task; the channel's destructor
// stops the group before anything else for this reason.
class OvVolBootstrapTask : public OvTask {
public:
    OvVolBootstrapTask(OvVolumeBootstrapServerChannel* channel, uint32_t msgId) : m_channel(channel), m_msgId(msgId)
    {
    }
    void execute() override { m_channel->provisionVolumeId(m_msgId); }

private:
    OvVolumeBootstrapServerChannel* m_channel;
    uint32_t m_msgId;
};

} // namespace

OvVolumeBootstrapServerChannel::OvVolumeBootstrapServerChannel()
    : m_requestHandler(std::make_unique<OvBootstrapRequestHdlr>(this)),
      m_taskGroup(std::make_unique<OvTaskGroup>(nullptr, true, true)),
      m_session(std::make_unique<OvDatastoreSession>(nullptr))
{
    registerRequestHandler(m_requestHandler.get());
    m_taskGroup->start();
}

OvVolumeBootstrapServerChannel::~OvVolumeBootstrapServerChannel()
{
    // Has to come first: a task still running would otherwise use the session and the channel
    // while they are being torn down.
    m_taskGroup->stop();
    close(nullptr, false);
}

OvString OvVolumeBootstrapServerChannel::getPeerObjectType() const
{
    return OvBootstrapMsg::kChannelType;
}

void OvVolumeBootstrapServerChannel::queueRequest(uint32_t msgId)
{
    // Queuing lets the handler return without waiting for the datastore. The group owns the task.
    m_taskGroup->addTask(new OvVolBootstrapTask(this, msgId));
}

void OvVolumeBootstrapServerChannel::provisionVolumeId(uint32_t msgId)
{
    int32_t status = 0;
    uint32_t volumeId = 0;
    try {
        // The constructor leaves the session closed, so the first request opens it and later ones
        // reuse it.
        if (!m_session->isOpen()) {
            OvAuthToken token;
            token.setUserId(0);
            token.setRoles(OvAuthToken::ROLE_SUPERUSER);
            token.setAgentName(L"serialCounter");
            m_session->open(token);
        }
        OvDsId counterPath;
        OvDsIdManager::instance().getVolumeCounterDsId(counterPath);
        std::unique_ptr<OvRecord> counter;
        status = m_session->incrCounter(counter, counterPath, kFirstVolumeId, 1);
        if (status == 0) {
            // Success without a record leaves no value to load, and the dereference below would be
            // of a null pointer.
            if (!counter)
                OV_THROW(OvDatastoreException(L"counter increment returned no record"));
            OvDatastoreCounter value;
            value.load(*counter);
            // Keeps the low 32 bits of the counter: 4294967301 (0x100000005) becomes 5.
            volumeId = static_cast<uint32_t>(value.getValue() & 0xFFFFFFFFull);
        }
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"volume id counter failed: " << e.getMessage());
        // Turns the exception into an error status, so the code below still answers the client and
        // the exception does not leave the task.
        status = static_cast<int32_t>(kStatusSystemError);
    }
    if (status != 0) {
        // The datastore's own status appears only in this log; the client gets kStatusSystemError
        // whatever the cause.
        OV_LOG(s_plog, 5, L"Error while incrementing /Serial/VolumeID counter. status is " << status);
        // The client waits for exactly this answer: an error reply lets it
        // ask again instead of waiting forever.
        sendMessage(makeStatusMessage(OvBootstrapMsg::kMessageType, OvMessageHeader::kFlagResponse, msgId,
                                      kStatusSystemError, L"could not provision a volume id"),
                    nullptr, true);
        return;
    }
    OV_LOG(s_plog, 6, L"provisioning volume ID " << volumeId);
    OvBootstrapMsg reply;
    // The message field is signed, so an id above 2147483647 travels as a negative number with the
    // same bits: 4294967295 is sent as -1.
    reply.id = static_cast<int32_t>(volumeId);
    sendMessage(makeMessage(reply, OvBootstrapMsg::kMessageType, OvMessageHeader::kFlagResponse, msgId), nullptr,
                true);
}

void OvVolumeBootstrapServerChannel::handleLostConnection()
{
    // Before the base takes the connection lock, which a running request
    // needs to send its answer.
    handleClose();
    OvMessageChannel::handleLostConnection();
}

// The group stops first because a running task may be using the session. After a lost connection
// the destructor stops the group once more, so stopping it has to be repeatable.
void OvVolumeBootstrapServerChannel::handleClose()
{
    m_taskGroup->stop();
    m_session->close();
}
