// The writers' record of the storage keys they still hold open, which a
// push that resumes after a pull cut short waits on before it measures the
// stored bytes. No bytes are written here: a writer that is never given
// any holds its key until it is freed.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <ace/Time_Value.h>

#include "OvStorageTxn.h"
#include "OvWriteBehind.h"

namespace {

std::shared_ptr<OvWriteBehind> idleWriter(const wchar_t* storageKey)
{
    return std::make_shared<OvWriteBehind>(nullptr, std::unique_ptr<OvStorageTxn>(), storageKey, L"/ov/1/a:!1_1",
                                           1024 * 1024);
}

TEST(WriteBehindTest, AwaitClosedHoldsUntilEveryWriterOfTheKeyIsGone)
{
    std::shared_ptr<OvWriteBehind> first = idleWriter(L"file:///store/a");
    std::shared_ptr<OvWriteBehind> second = idleWriter(L"file:///store/a");
    EXPECT_FALSE(OvWriteBehind::awaitClosed(L"file:///store/a", ACE_Time_Value::zero));
    EXPECT_TRUE(OvWriteBehind::awaitClosed(L"file:///store/b", ACE_Time_Value::zero));
    first.reset();
    EXPECT_FALSE(OvWriteBehind::awaitClosed(L"file:///store/a", ACE_Time_Value::zero));

    // A waiter is let go by the last writer's end, whether it began to wait
    // before it or after.
    bool closed = false;
    std::thread waiter([&] { closed = OvWriteBehind::awaitClosed(L"file:///store/a", ACE_Time_Value(60)); });
    second.reset();
    waiter.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(OvWriteBehind::awaitClosed(L"file:///store/a", ACE_Time_Value::zero));
}

} // namespace
