// Cost of deciding whether a stored record belongs to a query: OvQuery's
// testRecord for a typical query (object type, membership in a collection's
// vector, a greater-than on a field) over one million distinct records,
// against a hand-written test of the same three conditions on the same
// records (no operator tree, no logging checks, no lock).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvDsId.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvRecord.h"

namespace {

constexpr size_t kRecords = 1000000;

// Fields are derived from i, so each pass sees the same data. For i = 1, size is 7919 % 4096 =
// 3823 and the vm entry points at /ov/5/abc, so the record matches. For i = 13 the entry matches
// too, but size is 547 and the record is rejected.
OvRecord makeRecord(size_t i)
{
    OvRecord r;
    // One record in eight is of another type; half are members; sizes spread.
    r.setObjectType(OvObjectType(i % 8 == 0 ? L"OvContact.OvDatastoreObject" : L"OvBenchFolder.OvDatastoreObject"));
    r.setPathField("p", OvPath((L"/ov/5/r" + std::to_wstring(i)).c_str()));
    r.setStringField("dn", OvString(L"item ") + std::to_wstring(i));
    r.setInt64Field("ch", static_cast<int64_t>(i));
    r.setBoolField("d", false);
    // 7919 is odd, so any 4096 consecutive values of i give each size from 0 to 4095 exactly once,
    // in scattered order.
    r.setIntField("size", static_cast<int32_t>((i * 7919) % 4096));
    OvRecord entry;
    entry.setPathField("vp", OvPath(i % 2 ? L"/ov/5/abc" : L"/ov/5/other"));
    entry.setStringField("vn", OvString(L"share_list"));
    // The largest rank is 1024 * 1000000 = 1024000000, which still fits in 32 bits.
    entry.setUIntField("rank", static_cast<uint32_t>(1024 * (i + 1)));
    OvRecord vm;
    // The key is the entry's vn, a dollar sign and its vp; keep all three in step when changing
    // one.
    vm.getOrAddField(i % 2 ? "share_list$/ov/5/abc" : "share_list$/ov/5/other").setRecord(entry, OvRecordField::FLAG_KEEP);
    r.getOrAddField("vm").setRecord(vm, OvRecordField::FLAG_KEEP);
    r.pack(); // as read back from a database
    return r;
}

const std::vector<OvRecord>& records()
{
    // Built on the first call and then shared, so both benchmarks test the same objects and
    // repeated runs don't rebuild a million records. Callers fetch it before their timed loop,
    // which keeps the build out of the measurement.
    static const std::vector<OvRecord> all = [] {
        std::vector<OvRecord> v;
        v.reserve(kRecords);
        for (size_t i = 0; i < kRecords; ++i)
            v.push_back(makeRecord(i));
        return v;
    }();
    return all;
}

std::unique_ptr<OvQuery> typicalQuery()
{
    auto q = std::make_unique<OvQuery>(nullptr, OvPath(L"/ov/5"), 0);
    // Type, size limit and collection repeat the constants in BM_HandWrittenTest. Change both
    // together, or the two timings no longer describe the same decision.
    q->addTestSpec(OvObjectType(L"OvBenchFolder.OvDatastoreObject"),
                   std::make_unique<OvGreaterThanOp>("size", OvValue(1000), false),
                   std::make_unique<OvChildSpec>(OvDsId(L"/ov/5/abc"), L"share_list"), "", true, -1, 0);
    q->bindListener(nullptr, 3, false);
    return q;
}

void BM_QueryTestRecord(benchmark::State& state)
{
    const std::vector<OvRecord>& all = records();
    std::unique_ptr<OvQuery> query = typicalQuery();
    size_t matched = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports matches in one pass rather than a total that
        // grows with the iteration count.
        matched = 0;
        for (const OvRecord& r : all)
            matched += OvQuery::testRecord(r, *query, nullptr, false, nullptr) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
    // Both benchmarks publish this count, so a difference between them shows that the two tests
    // disagree.
    state.counters["matched"] = static_cast<double>(matched);
    query->bindListener(nullptr, 0, false);
}

// The same decision written out by hand against the record API.
void BM_HandWrittenTest(benchmark::State& state)
{
    const std::vector<OvRecord>& all = records();
    const OvObjectType folder(L"OvBenchFolder.OvDatastoreObject");
    const OvPath base(L"/ov/5");
    const OvPath collection(L"/ov/5/abc");
    size_t matched = 0;
    for (auto _ : state) {
        matched = 0;
        for (const OvRecord& r : all) {
            // Starts as false because the read's result is ignored.
            bool deleted = false;
            r.getBoolField("d", deleted);
            if (deleted || !r.getObjectType().isA(folder))
                continue;
            OvPath p;
            r.getPathField("p", p);
            if (!base.contains(p))
                continue;
            int32_t size = 0;
            // The bound is exclusive: 1000 is rejected and 1001 passes. A size that can't be read
            // rejects the record as well.
            if (r.getIntField("size", size) != OvRecord::kFieldRead || size <= 1000)
                continue;
            OvRecord vm(nullptr);
            const OvRecordField f = r.findField("vm");
            if (!f.isValid() || !f.getSubRecord(vm))
                continue;
            bool member = false;
            // Stops at the first matching entry.
            for (uint32_t i = 0; i < vm.getUsedCount() && !member; ++i) {
                OvRecord entry(nullptr);
                if (!vm.getFieldAt(i).getSubRecord(entry))
                    continue;
                // Declared inside the loop, so a failed read can't leave a value from an earlier
                // entry to be compared.
                OvPath vp;
                OvString vn;
                bool rm = false;
                entry.getBoolField("rm", rm);
                member = entry.getPathField("vp", vp) == OvRecord::kFieldRead && vp == collection &&
                         entry.getStringField("vn", vn) == OvRecord::kFieldRead && vn == L"share_list" && !rm;
            }
            matched += member ? 1 : 0;
        }
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
    state.counters["matched"] = static_cast<double>(matched);
}

// One iteration is a pass over all records, hence milliseconds and a two-second minimum.
BENCHMARK(BM_HandWrittenTest)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QueryTestRecord)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
