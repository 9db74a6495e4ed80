/*
 * Lays out blocks at the end of an OvContigBuf: a compact length, a type byte, a compact slot
 * count, then room for 4-byte slots and data. allocBlock serves callers that know the sizes up
 * front. beginBlock and endBlock serve those that append the data in between, with the buffer
 * remembering where the block was opened. It remembers a single offset, so a block must be ended
 * before the next is begun.
 */
#include "OvBlock.h"

#include <cstring>

#include "OvException.h"
#include "OvLogManager.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.record");
OvLogger* s_pbuflog = ovGetLogger(L"framework.contigbuf");
} // namespace

uint32_t OvBlock::blockSize(uint32_t count, uint32_t dataLength, bool open)
{
    // The length prefix does not count itself. With 2 slots, 10 data bytes and a one-byte count,
    // inner is 10 + 1 + 1 + 8 = 20.
    const uint32_t inner = dataLength + 1 + OvContigBuf::compactSize(count) + 4 * count;
    return inner + (open ? kOpenReserve : OvContigBuf::compactSize(inner));
}

uint32_t OvBlock::allocBlock(OvContigBuf& buf, uint8_t type, uint32_t count, uint32_t dataLength, uint32_t flags)
{
    const uint32_t inner = dataLength + 1 + OvContigBuf::compactSize(count) + 4 * count;
    const uint32_t lenSize = OvContigBuf::compactSize(inner);
    const uint32_t q = buf.getSize();
    buf.reserve(q + lenSize + inner);
    buf.setSize(q + lenSize + inner); // new bytes are zero
    // Taken only after the resize, which may move the array.
    uint8_t* p = buf.getData() + q;
    p += ovEncodeCompact(inner, p);
    *p++ = type;
    p += ovEncodeCompact(count, p);
    // setSize zero-fills what it adds, so the "leave as is" flags only spare
    // work the buffer already did; nothing to undo here.
    (void)flags;
    return q;
}

void OvBlock::beginBlock(OvContigBuf& buf, uint8_t type)
{
    const uint32_t q = buf.getSize();
    buf.setOpenBlock(q);
    buf.reserve(q + kOpenReserve + 2);
    buf.setSize(q + kOpenReserve);
    buf.appendU8(type);
    buf.appendU8(0); // no slots
}

uint32_t OvBlock::endBlock(OvContigBuf& buf)
{
    const uint32_t open = buf.getOpenBlock();
    const uint32_t inner = buf.getSize() - open - kOpenReserve;
    uint8_t tmp[kOvCompactMaxSize];
    const uint32_t len = static_cast<uint32_t>(ovEncodeCompact(inner, tmp));
    // The length is right-aligned against the type byte, so a 1-byte length starts at open +
    // kOpenReserve - 1. Reserved bytes before it stay unused, and callers must keep the returned
    // offset rather than the one where the block was opened.
    const uint32_t start = open + kOpenReserve - len;
    std::memcpy(buf.getData() + start, tmp, len);
    return start;
}

uint32_t OvBlock::getSubBlock(const OvContigBuf& buf, uint32_t q, uint32_t index)
{
    return getSubBlock(buf, decode(buf, q), index);
}

void OvBlock::setSubBlock(OvContigBuf& buf, uint32_t q, uint32_t index, uint32_t offset)
{
    setSubBlock(buf, decode(buf, q), index, offset);
}

void OvBlock::throwBadSlot()
{
    OV_THROW_L(s_pbuflog, OvContigBufException(L"offset is past the end of buffer"));
}

void OvBlock::throwPastEnd()
{
    OV_THROW_L(s_pbuflog, OvContigBufException(L"offset is past the end of buffer"));
}

void OvBlock::throwBadBlockSize()
{
    OV_THROW(OvRecordException(L"invalid record: bad block size"));
}
