// The base of every object that serves one kind of message on a channel: a
// request type, or the reply to one request. Holds the message type name it
// serves. Handlers run on the event-loop thread that delivers the message,
// under their channel's handler lock.
#pragma once

#include "OvString.h"

class OvMessageHandler {
public:
    explicit OvMessageHandler(const OvString& type) : m_type(type) {}
    virtual ~OvMessageHandler() = default;
    OvMessageHandler(const OvMessageHandler&) = delete;
    OvMessageHandler& operator=(const OvMessageHandler&) = delete;

    // The channel reconnects and discards its waiting response handlers;
    // reason is 1 then. Nothing in the base.
    virtual void notifyReset(int reason) {}

    const OvString& getType() const { return m_type; }

private:
    OvString m_type;
};
