/*
 * Reports a message body that could not be parsed: it logs the body, answers a request with an
 * error status, and throws.
 */
#include "OvMessageParser.h"

#include "OvException.h"
#include "OvChannelLog.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.messageparser");
}

void ovHandleParseError(OvMessageChannel* channel, const OvMessageHeader& header, OvConnection& connection,
                        const OvRecord* record)
{
    OV_LOG_FRAME(s_plog, 5, header.m_strType << L" Error parsing record: " << OvMessageChannel::bodyForLog(record));
    // A bad response gets no answer, so two peers can't keep answering each other's errors.
    if (!header.isResponse()) {
        channel->sendMessage(channel->makeStatusMessage(header.m_strType, OvMessageHeader::kFlagResponse,
                                                        header.m_msgID, 3, L"Could not parse message body"),
                             &connection, true);
    }
    OV_THROW(OvRecordException(L"Error parsing message"));
}
