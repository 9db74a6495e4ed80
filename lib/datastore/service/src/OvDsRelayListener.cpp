#include "OvDsRelayListener.h"

#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvVolumeRelayServer.h"

#include <sstream>

OvLogger* OvDsRelayListener::s_plog = ovGetLogger(L"datastore.volumerelayserver");

namespace {

OvString pathText(const OvRecord* record)
{
    bool found = false;
    OvDsId path;
    if (record)
        path = OvDatastoreObject::getRecordPathIfAny(*record, found);
    if (!found)
        return L"not available";
    std::wostringstream text;
    text << path;
    return text.str();
}

} // namespace

OvDsRelayListener::OvDsRelayListener(const OvString& operation, OvVolumeRelayServer* channel, uint32_t msgId,
                                     std::unique_ptr<OvDatastoreSession> session)
    : OvDatastoreResponseListener(channel->getResultGroup()), m_channel(channel), m_msgId(msgId),
      m_operation(operation), m_session(std::move(session))
{
    m_channel->addPending(m_msgId, this);
}

OvDsRelayListener::~OvDsRelayListener()
{
    // An answer still on its way (a group commit, a session's lookup that
    // its session's close drops below) finds the listener gone and is
    // dropped instead of reaching this half-destroyed one.
    unlink();
    m_channel->removePending(m_msgId, this);
    m_session.reset();
}

void OvDsRelayListener::handleGetResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    relay(std::move(record), status);
}

void OvDsRelayListener::handleSaveResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    relay(std::move(record), status);
}

void OvDsRelayListener::handleRemoveResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    relay(std::move(record), status);
}

void OvDsRelayListener::handleIncrObject(std::unique_ptr<OvDatastoreObject> counter, uint32_t status)
{
    handleIncrCounterResponse(std::move(counter), status);
}

void OvDsRelayListener::relay(std::unique_ptr<OvRecord> record, uint32_t status)
{
    OV_LOG_NOPOS(s_plog, 8, L"OvDsRelayListener relay " << m_operation << L" result: status " << status << L", path "
                                                         << pathText(record.get()));
    m_channel->dropPeerLocalFields(record.get(), m_operation.c_str());
    OvDatastoreMsg reply;
    reply.setRecord(std::move(record));
    reply.setStatus(status);
    m_channel->sendReply(reply, m_operation, m_msgId);
    finish();
}

void OvDsRelayListener::handleIncrCounterResponse(std::unique_ptr<OvDatastoreObject> counter, uint32_t status)
{
    OV_LOG_NOPOS(s_plog, 8, L"OvDsRelayListener::handleIncrCounterResponse " << counter.get());
    const OvDatastoreMsg reply(std::move(counter), status, 0);
    m_channel->sendReply(reply, m_operation, m_msgId);
    finish();
}

void OvDsRelayListener::finish()
{
    // The one request has been answered: there is nothing left to cancel at
    // its volume, which may be gone by now (the volumes are dropped at stop
    // while answers are still on their way here).
    setRequestSource(nullptr);
    delete this;
}
