// Records whose buffers are shared between threads. Built into the
// ThreadSanitizer run as well, which is what these tests are for.
#include "OvRecord.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "OvPath.h"
#include "OvRecordField.h"

TEST(OvRecordThreadsTest, AnOwnerWritesInPlaceOnceAnotherThreadReadItsCopyAndLetItGo)
{
    // A volume hands copies of a saved record to query threads while the
    // saver keeps editing its own. Once the copy is gone the saver writes
    // the buffer in place; the reader's last reads must be ordered before
    // those writes even though nothing else passes between the threads.
    OvRecord r;
    r.setPathField("p", OvPath(L"/a/b"));
    r.setStringField("s", L"before");
    r.pack();
    std::atomic<bool> released{false};
    OvPath seenPath;
    OvString seen;
    std::thread reader([copy = std::make_unique<OvRecord>(r), &released, &seenPath, &seen]() mutable {
        copy->getPathField("p", seenPath);
        copy->getStringField("s", seen);
        copy.reset();
        released.store(true, std::memory_order_relaxed);
    });
    while (!released.load(std::memory_order_relaxed))
        std::this_thread::yield();
    const OvContigBuf* before = r.getBuffer();
    r.setPathField("p", OvPath(L"/a/c"));
    r.setStringField("s", L"after");
    EXPECT_EQ(before, r.getBuffer());
    reader.join();
    EXPECT_EQ(OvPath(L"/a/b"), seenPath);
    EXPECT_EQ(L"before", seen);
    OvPath path;
    OvString text;
    r.getPathField("p", path);
    r.getStringField("s", text);
    EXPECT_EQ(OvPath(L"/a/c"), path);
    EXPECT_EQ(L"after", text);
}
