// Byte-level helpers for frame tests.
#pragma once

#include <cstdint>
#include <vector>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvMessage.h"

// The message's wire bytes (header and body).
inline std::vector<uint8_t> ovTestMessageBytes(OvMessage& message)
{
    OvBuf buf(false, 4096);
    OvBufCursor writer(buf), reader(buf);
    message.write(writer);
    std::vector<uint8_t> out(static_cast<size_t>(reader.getAvailable()));
    reader.readExact(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}
