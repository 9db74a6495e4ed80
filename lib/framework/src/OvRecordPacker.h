// Copies the block tree reachable from a record block into another buffer,
// compacted: transient fields and spare table slots are dropped, unreferenced
// blocks are left behind, and identical value and revision blocks are stored
// once. Parents are written before their children, so the copied root is the
// first block written. One packer per pack.
#pragma once

#include <cstdint>
#include <vector>

class OvContigBuf;

class OvRecordPacker {
public:
    OvRecordPacker(const OvContigBuf& src, OvContigBuf& dst);
    // Copies the tree at block; returns the copy's offset in dst.
    uint32_t copy(uint32_t block) { return copyBlock(block, 0); }

private:
    uint32_t copyBlock(uint32_t block, uint32_t depth);
    uint32_t copyShared(uint32_t offset, uint32_t total);
    void grow();

    struct Entry {
        uint32_t offset; // 0 = empty (no shared block can start at 0 in dst)
        uint32_t length;
        uint32_t hash;
    };

    const OvContigBuf& m_src;
    OvContigBuf& m_dst;
    std::vector<Entry> m_table; // open addressing, power-of-two size
    uint32_t m_used = 0;
};
