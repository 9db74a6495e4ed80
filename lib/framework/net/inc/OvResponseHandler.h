// Waits for the reply to one request: created per request, handed to
// OvMessageChannel::sendRequest, which gives it the request's message id and
// owns it from then on. It stays registered, and may hear several replies,
// until it removes itself (OvMessageChannel::removeResponseHandler), the
// peer answers with an error, or the channel closes or reconnects.
#pragma once

#include <cstdint>

#include "OvMessageHandler.h"

class OvConnection;
class OvMessage;
class OvMessageHeader;

class OvResponseHandler : public OvMessageHandler {
public:
    // type: the request's type name, which the replies carry too.
    explicit OvResponseHandler(const OvString& type) : OvMessageHandler(type) {}

    uint32_t getMessageId() const { return m_messageId; }
    void setMessageId(uint32_t id) { m_messageId = id; }

    virtual void handleResponse(OvMessage& message, OvConnection& connection) = 0;
    // The channel closes and discards its waiting handlers: no reply will
    // come. Handlers with a caller waiting release it here. Nothing in the
    // base.
    virtual void notifyClose() {}
    // The peer answered with a non-zero status: no reply of the expected kind
    // will come, and the channel discards the handler after this call. The
    // base treats it like the channel closing, so a waiting caller is never
    // left hanging.
    virtual void handleErrorResponse(const OvMessageHeader& header, OvConnection& connection) { notifyClose(); }

private:
    uint32_t m_messageId = 0;
};
