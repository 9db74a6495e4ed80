// Turns a received message's body record into a typed message object for a
// handler: the second base of every templated handler (OvRequestHandlerT,
// OvResponseHandlerT). A body that is missing, of an unregistered type or not
// a Msg (or derived from it) takes the parse-error path: a request is
// answered with status 3 "Could not parse message body", and then the
// exception "Error parsing message" ends the connection. Parse failures log
// to "framework.messageparser".
#pragma once

#include <memory>

#include "OvConnection.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvMessageHeader.h"
#include "OvObject.h"
#include "OvObjectManager.h"
#include "OvRecord.h"

// The parse-error path of every parser: logs, answers a request on the
// channel, then throws OvRecordException "Error parsing message".
[[noreturn]] void ovHandleParseError(OvMessageChannel* channel, const OvMessageHeader& header,
                                     OvConnection& connection, const OvRecord* record);

template <class Channel, class Msg>
class OvMessageParser {
public:
    explicit OvMessageParser(Channel* channel) : m_channel(channel) {}
    virtual ~OvMessageParser() = default;

    // Always ends by throwing.
    virtual void handleParseError(const OvMessageHeader& header, OvConnection& connection, const OvRecord* record)
    {
        ovHandleParseError(m_channel, header, connection, record);
    }
    // The concrete handler's work; it owns the message object.
    virtual void handle(const OvMessageHeader& header, std::unique_ptr<Msg> message, OvConnection& connection) = 0;

    // Builds the message object from the record (which it takes) and hands
    // it to handle. Exceptions of the object's own load pass through.
    void parse(const OvMessageHeader& header, std::unique_ptr<OvRecord> record, OvConnection& connection)
    {
        std::unique_ptr<Msg> message = decode(header, std::move(record), connection);
        if (message)
            handle(header, std::move(message), connection);
    }

    // The message object of the record (which it takes); the parse-error path
    // (and null, should an override of it return) for a record that is
    // missing or not a Msg.
    std::unique_ptr<Msg> decode(const OvMessageHeader& header, std::unique_ptr<OvRecord> record,
                                OvConnection& connection)
    {
        if (!record) {
            handleParseError(header, connection, nullptr);
            return nullptr;
        }
        std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(*record));
        Msg* typed = dynamic_cast<Msg*>(object.get());
        if (!typed) {
            object.reset();
            handleParseError(header, connection, record.get());
            return nullptr;
        }
        object.release();
        std::unique_ptr<Msg> message(typed);
        message->attachRecord(record.release());
        return message;
    }

    // parse of the received message's body (taken out of the message), with
    // a copy of its header, which the connection reuses after the call.
    void parseMessage(OvMessage& message, OvConnection& connection)
    {
        const OvMessageHeader header(message.getHeader());
        parse(header, message.takeBody(), connection);
    }

    Channel* getChannel() const { return m_channel; }

protected:
    Channel* m_channel; // not owned
};
