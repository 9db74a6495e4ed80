#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OvBdbRwLock.h"

namespace {

// Who got the lock, in order.
struct Order {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(m);
        events.push_back(e);
        cv.notify_all();
    }
    bool waitFor(size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, timeout, [&] { return events.size() >= n; });
    }
};

} // namespace

// A reader that arrives while a writer waits queues behind the writer, so
// readers cannot starve a close or a truncation.
TEST(OvBdbRwLockTest, WaitingWriterGoesBeforeNewReaders)
{
    OvBdbRwLock lock;
    Order order;
    lock.acquireRead();

    std::thread writer([&] {
        lock.acquireWrite();
        order.add("writer");
        lock.releaseWrite();
    });
    while (!lock.hasWaitingWriter())
        std::this_thread::yield();

    std::thread reader([&] {
        lock.acquireRead();
        order.add("reader");
        lock.releaseRead();
    });
    // The new reader must not get in while the writer waits.
    EXPECT_FALSE(order.waitFor(1, std::chrono::milliseconds(200)));

    lock.releaseRead();
    ASSERT_TRUE(order.waitFor(2, std::chrono::seconds(30)));
    writer.join();
    reader.join();
    EXPECT_EQ((std::vector<std::string>{"writer", "reader"}), order.events);
}

TEST(OvBdbRwLockTest, ReadersShareAndWritersExclude)
{
    OvBdbRwLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 4 == 0) {
                    OvBdbRwLock::WriteGuard g(lock);
                    if (++writers != 1 || readers.load() != 0)
                        overlap = true;
                    --writers;
                } else {
                    OvBdbRwLock::ReadGuard g(lock);
                    ++readers;
                    if (writers.load() != 0)
                        overlap = true;
                    --readers;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlap.load());
}

// Readers that wait while a writer works go in before the next writer, however
// many writers keep coming: a reader waits for at most one writer's turn.
TEST(OvBdbRwLockTest, ReadersWaitingForAWriterGoBeforeTheNextWriter)
{
    OvBdbRwLock lock;
    Order order;
    lock.acquireWrite();
    std::thread reader([&] {
        lock.acquireRead();
        order.add("reader");
        lock.releaseRead();
    });
    while (lock.waitingReaders() == 0)
        std::this_thread::yield();
    std::thread writer([&] {
        lock.acquireWrite();
        order.add("writer");
        lock.releaseWrite();
    });
    while (!lock.hasWaitingWriter())
        std::this_thread::yield();

    lock.releaseWrite();
    ASSERT_TRUE(order.waitFor(2, std::chrono::seconds(30)));
    reader.join();
    writer.join();
    EXPECT_EQ((std::vector<std::string>{"reader", "writer"}), order.events);
}

// An operation of a transaction under way does not queue behind a waiting
// writer: the writer may be waiting for readers that wait for that very
// transaction.
TEST(OvBdbRwLockTest, UrgentReaderPassesAWaitingWriter)
{
    OvBdbRwLock lock;
    Order order;
    lock.acquireRead();
    std::thread writer([&] {
        lock.acquireWrite();
        order.add("writer");
        lock.releaseWrite();
    });
    while (!lock.hasWaitingWriter())
        std::this_thread::yield();
    std::thread urgent([&] {
        lock.acquireRead(true);
        order.add("urgent");
        lock.releaseRead();
    });
    ASSERT_TRUE(order.waitFor(1, std::chrono::seconds(30)));
    EXPECT_EQ(std::vector<std::string>{"urgent"}, order.events);
    lock.releaseRead();
    ASSERT_TRUE(order.waitFor(2, std::chrono::seconds(30)));
    urgent.join();
    writer.join();
}
