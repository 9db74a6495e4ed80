// Copies the block tree reachable from a record block into another buffer,
// compacted: transient fields and spare table slots are dropped, unreferenced
// blocks are left behind, and identical value and revision blocks are stored
// once. Parents are written before their children, so the copied root is the
// first block written. A sub-tree reached through several slots (only ever
// in trees received from outside) is copied once and shared again, so such a
// tree cannot make the copy grow exponentially. One packer per pack.
#pragma once

#include <cstdint>
#include <vector>

class OvContigBuf;
struct OvBlockHeader;

class OvRecordPacker {
public:
    OvRecordPacker(const OvContigBuf& src, OvContigBuf& dst);
    // Copies the tree at block; returns the copy's offset in dst.
    uint32_t copy(uint32_t block);

    struct Entry {
        uint32_t key;    // dst offset of a shared block, or src offset + 1 of a copied one; 0 = empty
        uint32_t length; // shared blocks: their length; copied blocks: their dst offset
        uint32_t hash;
        uint32_t kind;   // 0 shared value/revision, 1 copied block
    };

private:
    uint32_t copyBlock(uint32_t block, uint32_t depth);
    uint32_t copyDecoded(const OvBlockHeader& h, uint32_t depth);
    uint32_t copyShared(uint32_t offset, uint32_t total);

    Entry* probe(uint32_t hash, uint32_t kind, uint32_t key, const uint8_t* bytes, uint32_t length);
    void insert(const Entry& e);

    const OvContigBuf& m_src;
    OvContigBuf& m_dst;
    // Thrown inside the walk when the copy outgrows what any tree could need.
    struct Restart {};

    std::vector<Entry>& m_table; // the thread's table: open addressing, power-of-two size
    uint32_t m_used = 0;
    uint32_t m_start = 0;      // dst size before the copy
    uint64_t m_limit = 0;      // dst size no tree without shared sub-trees exceeds
    bool m_memoize = false;    // remember copied sub-trees (after a restart)
};
