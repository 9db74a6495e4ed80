/*
 * Removes an unwanted source or destination from a file event by clearing its flag bits, and tells
 * the caller whether nothing is left of it.
 */
#include "OvFsStripEventParts.h"

#include <cstdint>

#include "OvFsEvent.h"
#include "OvLog.h"

namespace {

OvLogger* stripPartsLogger()
{
    static OvLogger* const logger = ovGetLogger(L"fs.watcher.volume");
    return logger;
}

} // namespace

bool stripEventParts(OvFsEvent& event, bool dropSource, bool dropDestination)
{
    // Bit 0 stands for the source, the higher bits for the destination: flags 7 become 6 without
    // the source, 1 without the destination and 0 without both.
    uint8_t flags = event.flags;
    if (dropSource)
        flags &= static_cast<uint8_t>(~1u);
    // Without its destination only the source's delete is left; the detail
    // bits described the destination.
    if (dropDestination)
        flags &= 1u;
    if (flags == 0) {
        OV_LOG(stripPartsLogger(), 8, L"dropped " << event.describe());
        event.flags = 0;
        return true;
    }
    if (flags != event.flags) {
        OvFsEvent removed;
        removed.flags = static_cast<uint8_t>(event.flags & ~flags);
        OV_LOG(stripPartsLogger(), 7, L"dropped " << removed.typeText() << L" from " << event.describe());
        event.flags = flags;
    }
    return false;
}
