// A consumer of a file's bytes, fed in order by one task: process for each
// block, then finish once at the end of input.
#pragma once

#include <cstddef>
#include <cstdint>

class OvFileProcessor {
public:
    virtual ~OvFileProcessor();
    // Consumes length bytes; false when there was nothing to consume.
    virtual bool process(const uint8_t* bytes, size_t length) = 0;
    // Ends the input and flushes what the consumer still holds.
    virtual void finish() = 0;
};
