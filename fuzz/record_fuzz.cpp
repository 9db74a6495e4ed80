// Feeds arbitrary bytes to the validating record reader, then walks, prints
// and re-packs whatever it accepts. Anything it accepts must be safe to use in
// every way and must pack to a form that reads back and packs identically.
// The same bytes read without validation (as stored compressed records are)
// must pack safely too, and the packer's one-pass walk must write what its
// general walk writes, or both must refuse. No exception escapes: a failure
// of what must hold aborts with its reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "OvBlock.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvLogger.h"
#include "OvRecord.h"
#include "OvRecordPacker.h"

namespace {

void walk(const OvRecord& r, std::wostream& out, int depth)
{
    for (auto it = r.fieldsBegin(); it != r.fieldsEnd(); ++it) {
        OvRecordField& f = *it;
        out << f.getName() << L' ' << unsigned(f.getFlags()) << L' ' << f.getRevision().currentNumber;
        OvValue v;
        if (f.getValue(v)) {
            out << v;
            OvString s;
            v.getString(s);
            int64_t n;
            v.getNumber(n, OV_BLOCK_INT);
            bool comparable;
            OvValue::greaterThan(v, v, comparable);
        }
        OvRecord sub(nullptr);
        try {
            if (f.getRecord(sub))
                walk(sub, out, depth + 1);
        } catch (const OvException&) {
            // An embedded record that fails its own check.
        }
    }
    (void)r.isClean();
}

std::vector<uint8_t> packedBytes(OvRecord& r)
{
    r.pack();
    const OvContigBuf* b = r.getBuffer();
    return std::vector<uint8_t>(b->getData(), b->getData() + b->getSize());
}

// Packs the record's tree with both walks of the packer; they must agree.
void compareWalks(const OvRecord& r)
{
    if (r.isNull())
        return;
    std::vector<uint8_t> bytes[2];
    bool threw[2] = {false, false};
    const OvRecordPacker::Walk walks[2] = {OvRecordPacker::Walk::Fast, OvRecordPacker::Walk::General};
    for (int i = 0; i < 2; ++i) {
        OvContigBuf out;
        try {
            OvRecordPacker(*r.getBuffer(), out, walks[i]).copy(r.getRecordBlock());
            bytes[i].assign(out.getData(), out.getData() + out.getSize());
        } catch (const OvException&) {
            threw[i] = true;
        }
    }
    if (threw[0] != threw[1] || bytes[0] != bytes[1])
        std::abort();
}

[[noreturn]] void fail(const char* what, const OvException* e = nullptr)
{
    std::fprintf(stderr, "record_fuzz: %s%s%s\n", what, e ? ": " : "", e ? ovToOsString(e->toString()).c_str() : "");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every rejected input logs its throw; keep the fuzzer's output readable.
    OvLogManager::instance().getRoot()->setLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    // Odd first byte: the bytes as they are. Even: the rest behind a valid
    // header, so that the search spends its time inside the block tree.
    std::vector<uint8_t> bytes;
    if (data[0] & 1) {
        bytes.assign(data + 1, data + size);
    } else {
        const uint32_t total = static_cast<uint32_t>(size - 1 + 13);
        const uint8_t header[13] = {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total),
                                    'O', 'V', 0, 5, 2, 0, 0, 0, 13};
        bytes.assign(header, header + 13);
        bytes.insert(bytes.end(), data + 1, data + size);
    }
    {
        OvRecord unchecked(nullptr);
        try {
            unchecked.readFrom(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
        } catch (const OvException&) {
        }
        compareWalks(unchecked);
    }
    OvRecord r(nullptr);
    try {
        r.readFrom(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    } catch (const OvException&) {
        return 0;
    }
    compareWalks(r);
    std::wostringstream text;
    try {
        walk(r, text, 0);
    } catch (const OvException&) {
        // Reported faults are fine; only crashes and bad reads are findings.
    }
    // Every accepted record packs to bytes that the validating reader accepts,
    // that pack again to themselves and read back equal to the record. A
    // failure of any step is a finding, reported here rather than escaping
    // as an exception.
    OvRecord copy = r;
    try {
        const std::vector<uint8_t> once = packedBytes(copy);
        OvRecord back(nullptr);
        back.readFrom(once.data(), static_cast<uint32_t>(once.size()), true);
        if (packedBytes(back) != once)
            fail("packing a packed record changed its bytes");
        if (!back.isEqual(copy))
            fail("the packed record reads back unequal");
    } catch (const OvException& e) {
        fail("an accepted record failed to pack and read back", &e);
    }
    return 0;
}
