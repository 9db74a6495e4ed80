// Packing and validated parsing of a datastore-sized record (about 20 fields:
// strings, integers, a nested record of three entries, a list of strings),
// side by side with a plain memcpy of the same bytes and with protobuf
// serialising and parsing an equivalent message.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvPath.h"
#include "OvRecord.h"
#include "record_bench.pb.h"

namespace {

// The length always travels as sizeof kHash, since these are raw bytes with no terminator.
const uint8_t kHash[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                           0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
// Used by both builders, so the record and the message carry the same four list strings.
const char* const kVm[] = {"/1234/collections/recent", "/1234/collections/shared", "/1234/collections/photos",
                           "/1234/collections/office"};

// Values here are mirrored in buildMessage. A field added, dropped or resized in only one of them
// skews the comparison between the formats.
OvRecord buildRecord()
{
    OvRecord r;
    r.setObjectType(OvObjectType(L"OvFileGroup.OvDatastoreObject"));
    r.getOrAddField("p").setPath(OvPath(L"/1234/files/Documents/Reports/report-final.docx"), 0);
    r.getOrAddField("dn").setString(OvString(L"report-final.docx"), 0);
    // Needs the 64-bit setter: 9876543210 is above the 32-bit maximum of 4294967295.
    r.getOrAddField("ch").setUInt64(9876543210ull, 0);
    r.getOrAddField("d").setBool(false, 0);
    r.getOrAddField("rsch").setUInt64(9876543100ull, 0);
    r.getOrAddField("clch").setUInt64(9876543200ull, 0);
    r.getOrAddField("tc").setUInt64(1700000000123ull, 0);
    r.getOrAddField("f").setUInt32(0x11, 0);
    r.getOrAddField("cr").setInt64(-42, 0);
    r.getOrAddField("ca").setUInt64(1700000000456ull, 0);
    r.getOrAddField("fs").setUInt64(1234567, 0);
    r.getOrAddField("sp").setString(OvString(L"store-07/ab/cd/abcdef0123456789"), 0);
    r.getOrAddField("df").setBool(true, 0);
    r.getOrAddField("owner").setString(OvString(L"someone@example.com"), 0);
    r.getOrAddField("mime").setString(
        OvString(L"application/vnd.openxmlformats-officedocument.wordprocessingml.document"), 0);
    r.getOrAddField("hash").setValue(OvValue(OvBinary(kHash, sizeof kHash)), 0);
    r.getOrAddField("ver").setUInt32(7, 0);
    r.getOrAddField("parent").setPath(OvPath(L"/1234/files/Documents/Reports"), 0);
    r.getOrAddField("etag").setString(OvString(L"\"5f2a-61c8e3b0\""), 0);
    {
        OvRecord meta;
        meta.getOrAddField("label").setString(OvString(L"quarterly"), 0);
        meta.getOrAddField("rank").setInt64(3, 0);
        meta.getOrAddField("origin").setString(OvString(L"laptop"), 0);
        r.getOrAddField("meta").setRecord(meta, 0);
    }
    {
        OvRecord list;
        // Ten digits and the terminator take 11 bytes, so 16 is enough.
        char name[16];
        int i = 0;
        for (const char* v : kVm) {
            // Names run from 0000000000 to 0000000003. The zero padding makes text order equal
            // numeric order.
            std::snprintf(name, sizeof name, "%010d", i++);
            list.getOrAddField(name).setString(std::string(v));
        }
        // The loop leaves i at 4, so one further field, 0000000004, follows the strings and holds
        // a default-constructed value. The protobuf message has no counterpart for it.
        std::snprintf(name, sizeof name, "%010d", i);
        list.getOrAddField(name).setValue(OvValue(), OvRecordField::FLAG_KEEP);
        r.getOrAddField("vm").setRecord(list, OvRecordField::FLAG_KEEP);
    }
    return r;
}

ovbench::FileRecord buildMessage()
{
    ovbench::FileRecord m;
    m.set_object_type("OvFileGroup.OvDatastoreObject");
    m.set_p("/1234/files/Documents/Reports/report-final.docx");
    m.set_dn("report-final.docx");
    m.set_ch(9876543210ull);
    m.set_d(false);
    m.set_rsch(9876543100ull);
    m.set_clch(9876543200ull);
    m.set_tc(1700000000123ull);
    m.set_f(0x11);
    m.set_cr(-42);
    m.set_ca(1700000000456ull);
    m.set_fs(1234567);
    m.set_sp("store-07/ab/cd/abcdef0123456789");
    m.set_df(true);
    m.set_owner("someone@example.com");
    m.set_mime("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    // Built from pointer and length, so the byte count doesn't depend on finding a terminator.
    m.set_hash(std::string(reinterpret_cast<const char*>(kHash), sizeof kHash));
    m.set_ver(7);
    m.set_parent("/1234/files/Documents/Reports");
    m.set_etag("\"5f2a-61c8e3b0\"");
    m.mutable_meta()->set_label("quarterly");
    m.mutable_meta()->set_rank(3);
    m.mutable_meta()->set_origin("laptop");
    for (const char* v : kVm)
        m.add_vm(v);
    return m;
}

// Packs first, then copies the buffer into a vector, so the bytes stay valid after the local
// record is destroyed.
std::vector<uint8_t> packedBytes()
{
    OvRecord r = buildRecord();
    r.pack();
    const OvContigBuf* b = r.getBuffer();
    return std::vector<uint8_t>(b->getData(), b->getData() + b->getSize());
}

// Call after the timed loop, when the iteration count is final. The size given is that of one
// iteration; the "bytes" counter shows it directly, so the encoded sizes of both formats can be
// compared alongside their speed.
void setCounters(benchmark::State& state, size_t bytes)
{
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
    state.counters["bytes"] = double(bytes);
}

// A freshly built record (as an object's save leaves it) packed for storing.
void BM_RecordPack(benchmark::State& state)
{
    const OvRecord built = buildRecord();
    size_t size = 0;
    for (auto _ : state) {
        // Each iteration packs its own copy; reusing one record would mean packing something
        // already packed from the second iteration on. The cost of this copy is part of the
        // measured time.
        OvRecord r = built;
        r.pack();
        size = r.getBuffer()->getSize();
        benchmark::DoNotOptimize(r.getBuffer()->getData());
    }
    setCounters(state, size);
}

// Received bytes copied into a record and validated, as a message body is.
void BM_RecordParseValidate(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = packedBytes();
    for (auto _ : state) {
        // Constructed inside the loop, so setup and destruction of the record are timed, as they
        // are for the message in the protobuf parse benchmarks.
        OvRecord r(nullptr);
        r.readFrom(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
        benchmark::DoNotOptimize(r.getRecordBlock());
    }
    setCounters(state, bytes.size());
}

// Parsed and every field read back, so that lazy parsing would not win.
void BM_RecordParseValidateRead(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = packedBytes();
    for (auto _ : state) {
        OvRecord r(nullptr);
        r.readFrom(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
        // Five strings and three integers are read. BM_ProtobufParseRead reads the same eight
        // fields, so change both lists together.
        OvString s;
        uint64_t u;
        r.findField("dn").getString(s);
        r.findField("owner").getString(s);
        r.findField("mime").getString(s);
        r.findField("sp").getString(s);
        r.findField("etag").getString(s);
        r.findField("ch").getUInt64(u);
        r.findField("fs").getUInt64(u);
        r.findField("tc").getUInt64(u);
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(u);
    }
    setCounters(state, bytes.size());
}

// A lower reference point: moving the packed bytes with no parsing, validation or field access.
void BM_MemcpyPackedBytes(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = packedBytes();
    // Allocated once before the loop, so only the copy is timed.
    std::vector<uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the written bytes as observed; without it the repeated copies
        // could be dropped as dead stores.
        benchmark::ClobberMemory();
    }
    setCounters(state, bytes.size());
}

void BM_ProtobufSerialize(benchmark::State& state)
{
    const ovbench::FileRecord m = buildMessage();
    size_t size = 0;
    for (auto _ : state) {
        // A new string each time, so growing the output buffer is included in the cost.
        std::string out;
        m.SerializeToString(&out);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, size);
}

void BM_ProtobufParse(benchmark::State& state)
{
    const std::string bytes = buildMessage().SerializeAsString();
    for (auto _ : state) {
        ovbench::FileRecord m;
        // A failed parse marks the run as an error, so its time isn't reported as a valid result.
        if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(m.ch());
    }
    setCounters(state, bytes.size());
}

void BM_ProtobufParseRead(benchmark::State& state)
{
    const std::string bytes = buildMessage().SerializeAsString();
    for (auto _ : state) {
        ovbench::FileRecord m;
        m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        // The same reads as the record variant: strings copied out.
        std::string s;
        // Assigning to a std::string copies the characters; binding a reference to the accessor's
        // result would time almost nothing.
        s = m.dn();
        s = m.owner();
        s = m.mime();
        s = m.sp();
        s = m.etag();
        // Summing uses all three integers, so none of the reads can be discarded. The total,
        // 1709877777900, is well within 64 bits.
        uint64_t u = m.ch() + m.fs() + m.tc();
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(u);
    }
    setCounters(state, bytes.size());
}

} // namespace

// Benchmarks run in registration order, which puts the memcpy baseline first and each record
// benchmark directly before its protobuf counterpart.
BENCHMARK(BM_MemcpyPackedBytes);
BENCHMARK(BM_RecordPack);
BENCHMARK(BM_ProtobufSerialize);
BENCHMARK(BM_RecordParseValidate);
BENCHMARK(BM_ProtobufParse);
BENCHMARK(BM_RecordParseValidateRead);
BENCHMARK(BM_ProtobufParseRead);

// Expands to main, so it must stay outside the unnamed namespace, and this file has to be linked
// into a separate program from the query benchmark, which defines its own.
BENCHMARK_MAIN();
