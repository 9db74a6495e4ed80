// A response handler for one channel class and one reply class whose replies
// may carry a file payload: a reply without payload goes to handle, as with
// OvResponseHandlerT; each chunk of a payload goes to handleChunk with the
// reply's body decoded afresh, since the body stays with the message until
// the whole payload has been read.
#pragma once

#include <cstdint>
#include <memory>

#include "OvFileHandler.h"
#include "OvMessageParser.h"

template <class Channel, class Msg>
class OvFileHandlerT : public OvFileHandler, public OvMessageParser<Channel, Msg> {
public:
    OvFileHandlerT(const OvString& type, Channel* channel) : OvFileHandler(type), OvMessageParser<Channel, Msg>(channel)
    {
    }

    void handleResponse(OvMessage& message, OvConnection& connection) override
    {
        this->parseMessage(message, connection);
    }

    void handleFileChunk(OvMessage& message, OvConnection& connection, OvBufCursor& cursor, uint64_t offset,
                         uint64_t length) override
    {
        const OvMessageHeader header(message.getHeader());
        std::unique_ptr<Msg> reply = this->decode(header, message.getRecord(), connection);
        if (reply)
            handleChunk(header, std::move(reply), connection, cursor, offset, length);
    }

    // length bytes of the payload at cursor, offset bytes into it.
    virtual void handleChunk(const OvMessageHeader& header, std::unique_ptr<Msg> reply, OvConnection& connection,
                             OvBufCursor& cursor, uint64_t offset, uint64_t length) = 0;
};
