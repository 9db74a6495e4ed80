// Throughput of the compact integer and string encodings on both byte
// buffers, against a plain memcpy of the same bytes, and the cost of a log
// call whose level is disabled.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "OvBuf.h"
#include "OvContigBuf.h"
#include "OvLog.h"
#include "OvUtf8.h"

namespace {

// A mix of every compact width, weighted towards the small values that
// counts and lengths usually are.
std::vector<uint64_t> compactValues()
{
    std::vector<uint64_t> v;
    for (int i = 0; i < 4096; ++i) {
        // Out of each eight values four are at most 252, two lie between 253 and 65535, one needs
        // up to 32 bits and one more than 32. For example, 4 gives 253 + 52 = 305, 6 gives 65536 +
        // 47514 = 113050, and 7 gives 7 * 2^32.
        switch (i % 8) {
        case 0: case 1: case 2: case 3: v.push_back(static_cast<uint64_t>(i % 253)); break;
        case 4: case 5: v.push_back(253 + static_cast<uint64_t>(i) * 13 % 65000); break;
        case 6: v.push_back(0x10000 + static_cast<uint64_t>(i) * 7919); break;
        default: v.push_back(0x100000000ULL * static_cast<uint64_t>(i)); break;
        }
    }
    return v;
}

// The total serves twice: as the byte count behind the reported throughput and as the exact size
// the contiguous buffer is given before values are written into it.
uint64_t encodedSize(const std::vector<uint64_t>& values)
{
    uint64_t n = 0;
    for (uint64_t v : values)
        n += OvContigBuf::compactSize(v);
    return n;
}

// Field names and short values as records carry them: ASCII, accented Latin
// and CJK text.
std::vector<OvString> texts()
{
    std::vector<OvString> t;
    for (int i = 0; i < 512; ++i) {
        // The three kinds take turns, so a pass mixes them evenly. The last kind repeats one
        // character 24 times, U+4E02 for 2, which is three bytes each in UTF-8 and 72 in all.
        switch (i % 3) {
        case 0: t.push_back(L"modified_time_" + std::to_wstring(i)); break;
        case 1: t.push_back(L"r\u00e9sum\u00e9 d\u00e9j\u00e0 vu " + std::to_wstring(i)); break;
        default: t.push_back(OvString(24, static_cast<wchar_t>(0x4E00 + i))); break;
        }
    }
    return t;
}

uint64_t utf8Bytes(const std::vector<OvString>& t)
{
    uint64_t n = 0;
    for (const OvString& s : t)
        n += getEncodedStringSize(s).second;
    return n;
}

void BM_MemcpyBaseline(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(encodedSize(compactValues()));
    std::vector<uint8_t> src(n, 0x5A), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        // Without these two calls the compiler could see that dst is never read and remove the
        // copy.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MemcpyBaseline);

void BM_ContigBufCompactWrite(benchmark::State& state)
{
    const auto values = compactValues();
    const uint64_t bytes = encodedSize(values);
    OvContigBuf buf;
    buf.setSize(static_cast<uint32_t>(bytes));
    for (auto _ : state) {
        // writeCompactAt moves pos past what it wrote, so the values land one after another.
        // Starting from 0 in each iteration overwrites the same bytes, and the size set above
        // stays sufficient.
        uint32_t pos = 0;
        for (uint64_t v : values)
            buf.writeCompactAt(pos, v);
        benchmark::DoNotOptimize(buf.getData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ContigBufCompactWrite);

void BM_ContigBufCompactRead(benchmark::State& state)
{
    const auto values = compactValues();
    const uint64_t bytes = encodedSize(values);
    OvContigBuf buf;
    buf.setSize(static_cast<uint32_t>(bytes));
    uint32_t pos = 0;
    for (uint64_t v : values)
        buf.writeCompactAt(pos, v);
    for (auto _ : state) {
        uint64_t sum = 0;
        pos = 0;
        // No count of values is needed: readCompactAt advances pos, and the loop ends exactly at
        // the end because bytes is the sum of the encoded sizes. The sum gives the reads a visible
        // result.
        while (pos < bytes)
            sum += buf.readCompactAt(pos);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ContigBufCompactRead);

void BM_BufCompactWrite(benchmark::State& state)
{
    const auto values = compactValues();
    const uint64_t bytes = encodedSize(values);
    OvBuf buf(true);
    OvBufCursor w(buf);
    for (auto _ : state) {
        // Rewinding makes each iteration write over the same stretch instead of adding to it. The
        // buffer is not sized beforehand, unlike the contiguous one.
        w.rewind();
        for (uint64_t v : values)
            w.writeCompact(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BufCompactWrite);

void BM_BufCompactRead(benchmark::State& state)
{
    const auto values = compactValues();
    const uint64_t bytes = encodedSize(values);
    OvBuf buf(true);
    OvBufCursor w(buf);
    for (uint64_t v : values)
        w.writeCompact(v);
    OvBufCursor r(buf);
    for (auto _ : state) {
        r.rewind();
        uint64_t sum = 0;
        // The cursor keeps its own position, so the loop counts values; it must read as many as
        // were written and no more.
        for (size_t i = 0; i < values.size(); ++i)
            sum += r.readCompact();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BufCompactRead);

void BM_ContigBufStringAppend(benchmark::State& state)
{
    const auto t = texts();
    const uint64_t bytes = utf8Bytes(t);
    OvContigBuf buf;
    for (auto _ : state) {
        // Emptying the buffer keeps it from growing by a whole set of texts in each iteration.
        buf.setSize(0);
        for (const OvString& s : t)
            buf.appendString(s);
        benchmark::DoNotOptimize(buf.getData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ContigBufStringAppend);

void BM_ContigBufStringRead(benchmark::State& state)
{
    const auto t = texts();
    const uint64_t bytes = utf8Bytes(t);
    OvContigBuf buf;
    std::vector<uint32_t> at;
    for (const OvString& s : t) {
        // The size before an append is the offset where that string will start, which is what
        // readStringAt needs later.
        at.push_back(buf.getSize());
        buf.appendString(s);
    }
    for (auto _ : state) {
        for (uint32_t pos : at) {
            OvString s = buf.readStringAt(pos);
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ContigBufStringRead);

void BM_BufStringWrite(benchmark::State& state)
{
    const auto t = texts();
    const uint64_t bytes = utf8Bytes(t);
    OvBuf buf(true);
    OvBufCursor w(buf);
    for (auto _ : state) {
        w.rewind();
        for (const OvString& s : t)
            w.writeString(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BufStringWrite);

void BM_BufStringRead(benchmark::State& state)
{
    const auto t = texts();
    const uint64_t bytes = utf8Bytes(t);
    OvBuf buf(true);
    OvBufCursor w(buf);
    for (const OvString& s : t)
        w.writeString(s);
    OvBufCursor r(buf);
    // One string is reused for all reads here, while BM_ContigBufStringRead gets a new one from
    // each call, so the two figures also differ by that.
    OvString s;
    for (auto _ : state) {
        r.rewind();
        for (size_t i = 0; i < t.size(); ++i) {
            r.readString(s);
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BufStringRead);

void BM_DisabledLogCall(benchmark::State& state)
{
    OvLogger* log = ovGetLogger(L"bench.encoding.disabled");
    // The call below logs at 7, beyond this limit of 3, so the loop measures only what a
    // suppressed message costs.
    log->setLevel(3);
    int64_t i = 0;
    for (auto _ : state) {
        OV_LOG(log, 7, L"value " << i << L" of " << state.iterations());
        ++i;
        benchmark::ClobberMemory();
    }
    log->setLevel(-1);
}
BENCHMARK(BM_DisabledLogCall);

} // namespace

BENCHMARK_MAIN();
