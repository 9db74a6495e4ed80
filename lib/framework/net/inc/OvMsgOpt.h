// One option of a received message header: a name, a length and that many
// bytes. Nothing this system sends carries options, and nothing reads them;
// reading one only moves past it.
#pragma once

#include <cstdint>

#include "OvSerializable.h"

class OvMsgOpt : public OvSerializable {
public:
    // Options are never sent.
    void write(OvBufCursor& cursor) override;
    // Consumes the name, the u32 length and the bytes, keeping nothing.
    // maxBytes bounds the length so that a hostile option cannot walk past
    // the header it belongs to.
    void read(OvBufCursor& cursor) override;
    void read(OvBufCursor& cursor, uint64_t maxBytes);
};
