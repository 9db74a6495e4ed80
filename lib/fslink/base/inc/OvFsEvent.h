// One local change as the change monitor reports it and the filter and the
// consolidator pass it on: an operation with detail bits, the source and
// destination paths and when it was seen. Always on the heap; whoever holds
// the pointer owns it.
#pragma once

#include <cstdint>

#include "OvString.h"

class OvAuditDump;

struct OvFsEvent {
    // Bits 0-1 of flags: the operation.
    static constexpr uint8_t kEdit = 0;
    static constexpr uint8_t kDelete = 1;
    static constexpr uint8_t kAdd = 2;
    static constexpr uint8_t kMove = 3;
    static constexpr uint8_t kOperationMask = 3;
    // Detail bits.
    static constexpr uint8_t kData = 0x04;
    static constexpr uint8_t kXattr = 0x08;
    static constexpr uint8_t kFinder = 0x10;
    static constexpr uint8_t kRsrc = 0x20;

    // Flags 0, no paths, the current time.
    OvFsEvent();

    uint8_t operation() const { return flags & kOperationMask; }
    // Delete and move name a source, add, edit and move a destination.
    bool hasSrc() const { return (flags & 1) != 0; }
    bool hasDst() const { return (flags & 2) != 0 || (flags & 1) == 0; }

    // "move", "delete", "add" or "edit", then "|data", "|xattr", "|finder",
    // "|rsrc" for the detail bits set.
    OvString typeText() const;
    // The type text, then the quoted paths the operation uses.
    OvString describe() const;
    // Element "event" with "type", "src" and "dst" (when not empty), "time".
    void dump(OvAuditDump& dump) const;

    uint8_t flags;
    OvString src;
    OvString dst;
    int64_t time;  // milliseconds since the epoch
    // An add that stands for an entry deleted and made again while the events
    // waited: the entry existed before, so a later delete of it must still
    // reach the engine instead of cancelling out with this add.
    bool replacesEntry = false;
};
