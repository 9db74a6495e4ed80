// A response handler for one channel class and one message class: parses each
// reply's body into a Msg and passes it to the concrete class's handle, with a
// copy of the reply's header.
#pragma once

#include "OvMessageParser.h"
#include "OvResponseHandler.h"

template <class Channel, class Msg>
class OvResponseHandlerT : public OvResponseHandler, public OvMessageParser<Channel, Msg> {
public:
    OvResponseHandlerT(const OvString& type, Channel* channel)
        : OvResponseHandler(type), OvMessageParser<Channel, Msg>(channel)
    {
    }

    void handleResponse(OvMessage& message, OvConnection& connection) override
    {
        this->parseMessage(message, connection);
    }
};
