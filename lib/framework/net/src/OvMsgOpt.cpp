/*
 * Steps over message header options: reading discards the leading string and the data, and writing
 * puts out nothing.
 */
#include "OvMsgOpt.h"

#include <cstdint>

#include "OvBufCursor.h"
#include "OvMessageException.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.message");
} // namespace

void OvMsgOpt::write(OvBufCursor&) {}

void OvMsgOpt::read(OvBufCursor& cursor)
{
    read(cursor, UINT64_MAX);
}

void OvMsgOpt::read(OvBufCursor& cursor, uint64_t maxBytes)
{
    (void)cursor.readString();
    const uint32_t length = cursor.readU32();
    // The bound covers the data alone; the string and length before it are already consumed, so
    // the caller checks the total.
    if (length > maxBytes)
        OV_THROW(OvMessageException(L"Message header option of " + std::to_wstring(length) +
                                    L" bytes runs past the header"));
    cursor.skip(length);
}
