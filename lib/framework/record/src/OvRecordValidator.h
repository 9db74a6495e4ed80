// Checks a received block tree before anything walks it: every offset and
// size inside the buffer, the structure of records, tables, fields and
// revision stamps, field name order, and a nesting depth of at most 50.
// A block reached again through another slot is not walked again (its subtree
// height is remembered), so hostile trees that share sub-blocks cannot make
// the check take exponential time; a cycle always exceeds the depth limit.
#pragma once

#include <cstdint>
#include <vector>

class OvContigBuf;

class OvRecordValidator {
public:
    explicit OvRecordValidator(const OvContigBuf& buf);
    // Throws OvRecordException (or OvContigBufException for an unreadable
    // revision block) with the first fault found.
    void validate(uint32_t root);

private:
    // Returns the height of the subtree at q (1 for a block without slots).
    uint32_t validateBlock(uint32_t q, uint32_t depth);
    [[noreturn]] void fail(const wchar_t* message) const;

    // Thrown inside the walk when it visits more blocks than a tree can hold.
    struct Restart {};

    const OvContigBuf& m_buf;
    // Height of each checked block with slots by offset (0 unseen, 0xFF on
    // the current path); only kept once a tree turned out to share blocks.
    std::vector<uint8_t> m_heights;
    bool m_memoize = false;
    uint64_t m_visits = 0;
    uint64_t m_visitLimit = 0;
};
