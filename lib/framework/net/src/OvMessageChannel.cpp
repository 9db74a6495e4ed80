#include "OvMessageChannel.h"

#include <string>

#include <ace/Guard_T.h>

#include "OvBufCursor.h"
#include "OvConnection.h"
#include "OvEmptyMessage.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvObjectFactory.h"
#include "OvObjectType.h"
#include "OvStorageAccess.h"

OvLogger* OvMessageChannel::s_plog = ovGetLogger(L"framework.messagechannel");

namespace {
OvObjectFactoryT<OvMessageChannel> s_factory(L"OvMessageChannel", L"OvObject");
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
} // namespace

OvMessageChannel::OvMessageChannel() = default;

OvMessageChannel::~OvMessageChannel() = default;

void OvMessageChannel::handleLostConnection()
{
    Guard guard(m_connectionLock);
    m_connection = nullptr;
}

void OvMessageChannel::handleOpened(OvConnection& connection)
{
    {
        Guard guard(m_channelLock);
        if (m_state == CHANSTATE_CLOSED)
            return;
        OV_LOG(s_plog, 8, L"Channel " << static_cast<const void*>(this) << L" type " << getPeerObjectType() << L" id "
                                      << m_channelID << L" opened to " << connection.getPeerText());
        m_state = CHANSTATE_OPEN;
    }
    notifyStatusListeners();
}

OvString OvMessageChannel::getPeerObjectType() const
{
    return getObjectType().getName();
}

void OvMessageChannel::recvMessage(OvMessage& message, OvConnection&)
{
    OV_LOG(s_plog, 8, L"recvMessage" << message.getHeader());
}

void OvMessageChannel::handleFileChunk(OvMessage&, OvConnection&, OvBufCursor&, uint64_t, uint64_t) {}

uint32_t OvMessageChannel::getChannelID()
{
    Guard guard(m_channelLock);
    return m_channelID;
}

void OvMessageChannel::setChannelID(uint32_t id)
{
    Guard guard(m_channelLock);
    m_channelID = id;
}

int OvMessageChannel::getState()
{
    Guard guard(m_channelLock);
    return m_state;
}

void OvMessageChannel::setState(int state)
{
    Guard guard(m_channelLock);
    m_state = state;
}

bool OvMessageChannel::isInitiator()
{
    Guard guard(m_channelLock);
    return m_initiator;
}

void OvMessageChannel::setInitiator(bool initiator)
{
    Guard guard(m_channelLock);
    m_initiator = initiator;
}

void OvMessageChannel::setConnection(OvConnection* connection)
{
    OV_LOG(s_plog, 8, L"setConnection " << static_cast<const void*>(connection) << L" to channel "
                                        << static_cast<const void*>(this));
    Guard guard(m_connectionLock);
    m_connection = connection;
}

OvConnectionRef OvMessageChannel::getConnection()
{
    Guard guard(m_connectionLock);
    return OvConnectionRef(m_connection);
}

std::unique_ptr<OvMessage> OvMessageChannel::newMessage(uint32_t flags, uint32_t msgId, const OvString& type,
                                                        uint32_t status, const OvString& statusText)
{
    auto message = std::make_unique<OvMessage>();
    message->setPriority(m_defaultPriority);
    message->getHeader().set(getChannelID(), flags, msgId, type, status, statusText);
    return message;
}

std::unique_ptr<OvMessage> OvMessageChannel::makeMessage(const OvObject& body, const OvString& type, uint32_t flags,
                                                         uint32_t msgId)
{
    auto message = newMessage(flags, msgId, type, 0, OvString());
    message->setBody(body);
    return message;
}

std::unique_ptr<OvMessage> OvMessageChannel::makeStatusMessage(const OvString& type, uint32_t flags, uint32_t msgId,
                                                               uint32_t status, const OvString& statusText)
{
    auto message = newMessage(flags, msgId, type, status, statusText);
    message->setBody(OvEmptyMessage());
    return message;
}

std::unique_ptr<OvMessage> OvMessageChannel::makeFileMessage(const OvObject& body, const OvString& key,
                                                             uint64_t offset, uint64_t count, uint32_t msgId)
{
    auto message = newMessage(OvMessageHeader::kFlagResponse | OvMessageHeader::kFlagFile, msgId, L"GetFile", 0,
                              OvString());
    message->setBody(body);
    message->setFileKey(key);
    message->setFileOffset(offset);
    if (count == UINT64_MAX) {
        message->getHeader().m_cbFile = UINT64_MAX;
        return message;
    }
    int64_t size = 0;
    OvStorageAccess* storage = OvStorageAccess::get();
    const int32_t status = storage ? storage->size(key, size) : 1;
    if (status == OvStorageAccess::kStatusNotFound)
        OV_THROW(OvStorageException(L"file not found", status));
    if (status != OvStorageAccess::kStatusOk)
        OV_THROW(OvStorageException(L"invalid key", status));
    if (static_cast<int64_t>(count) > size) {
        const OvString text = L"Requested byte count " + std::to_wstring(static_cast<int64_t>(count)) +
                              L" greater than size on disk " + std::to_wstring(size);
        OV_LOG(s_plog, 5, text);
        OV_THROW(OvIoException(text));
    }
    message->getHeader().m_cbFile = count;
    return message;
}
