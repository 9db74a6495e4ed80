// A response handler for replies that carry a file payload: besides the
// reply itself it receives the payload's chunks as they arrive.
#pragma once

#include <cstdint>

#include "OvResponseHandler.h"

class OvBufCursor;

class OvFileHandler : public OvResponseHandler {
public:
    explicit OvFileHandler(const OvString& type) : OvResponseHandler(type) {}

    // Up to length bytes of the payload at cursor, offset bytes into it. What
    // is not read here the connection skips.
    virtual void handleFileChunk(OvMessage& message, OvConnection& connection, OvBufCursor& cursor, uint64_t offset,
                                 uint64_t length) = 0;
};
