// Body of the "IncrCounter" request: the counter's path and the caller's
// identity (as any path message), the value a missing counter starts from and
// the amount to add.
#pragma once

#include <cstdint>

#include "OvPathMsg.h"

class OvCounterMsg : public OvPathMsg {
public:
    // Both values 0.
    OvCounterMsg();
    // Flags and deletion flags 0.
    OvCounterMsg(const OvAuthToken& token, const OvPath& path, uint64_t initVal, uint64_t incrAmnt);
    ~OvCounterMsg() override;

    // The path message's fields, then "init_val" and "incr_amnt" (required).
    void exchange(OvExchangeContext& context) override;

    uint64_t getInitVal() const { return m_initVal; }
    uint64_t getIncrAmnt() const { return m_incrAmnt; }

private:
    uint64_t m_initVal = 0;
    uint64_t m_incrAmnt = 0;
};
