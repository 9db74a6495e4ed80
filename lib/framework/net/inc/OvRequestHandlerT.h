// A request handler for one channel class and one message class: parses the
// body into a Msg and passes it to the concrete class's handle, together with
// a copy of the request's header (for the reply's message id).
#pragma once

#include "OvMessageParser.h"
#include "OvRequestHandler.h"

template <class Channel, class Msg>
class OvRequestHandlerT : public OvRequestHandler, public OvMessageParser<Channel, Msg> {
public:
    OvRequestHandlerT(const OvString& type, Channel* channel)
        : OvRequestHandler(type), OvMessageParser<Channel, Msg>(channel)
    {
    }

    void handleRequest(OvMessage& message, OvConnection& connection) override
    {
        this->parseMessage(message, connection);
    }
};
