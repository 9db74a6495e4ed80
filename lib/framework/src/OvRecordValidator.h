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

    struct Memo {
        uint32_t offset; // 0 = empty
        uint32_t height; // 0 = being checked
    };
    Memo* findMemo(uint32_t offset);
    void setMemo(uint32_t offset, uint32_t height);

    const OvContigBuf& m_buf;
    std::vector<Memo> m_memo; // open addressing, power-of-two size
    uint32_t m_memoUsed = 0;
};
