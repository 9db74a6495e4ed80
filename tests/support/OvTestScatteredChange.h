// Changes 1 % of bytes in place, in 100 equal runs spread evenly over them:
// the edit a differential upload is measured and tested with.
#pragma once

#include <cstddef>
#include <string>

inline void ovScatterOnePercent(std::string& bytes)
{
    const size_t runs = 100;
    const size_t run = bytes.size() / 100 / runs;
    const size_t step = bytes.size() / runs;
    for (size_t r = 0; r < runs; ++r)
        for (size_t i = 0; i < run; ++i)
            bytes[r * step + step / 2 + i] ^= 0x33;
}
