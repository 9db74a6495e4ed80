// Copies the block tree reachable from a record block into another buffer,
// compacted: transient fields and spare table slots are dropped, unreferenced
// blocks are left behind, and identical value and revision blocks are stored
// once. Parents are written before their children, so the copied root is the
// first block written. A sub-tree reached through several slots (only ever
// in trees received from outside) is copied once and shared again, so such a
// tree cannot make the copy grow exponentially. One packer per pack.
#pragma once

#include <cstdint>

class OvContigBuf;

class OvRecordPacker {
public:
    // The walks a copy may take: a one-pass walk for trees of the shape
    // records built or packed here have, which hands anything else to the
    // general walk; or the general walk alone, which gives the same bytes
    // (tests compare the two).
    enum class Walk { Fast, General };

    OvRecordPacker(const OvContigBuf& src, OvContigBuf& dst, Walk walk = Walk::Fast);
    // Replaces dst's content with the front bytes followed by the copy of the
    // tree at block; returns the copy's offset in dst. dst is unchanged when
    // the copy throws.
    uint32_t copy(uint32_t block, const uint8_t* front = nullptr, uint32_t frontLength = 0);

private:
    const OvContigBuf& m_src;
    OvContigBuf& m_dst;
    Walk m_walk;
};
