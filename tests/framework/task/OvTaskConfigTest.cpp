/*
 * Checks how the shared thread manager and the event loop take their thread counts from a
 * configuration tree. Each test builds small trees in memory, passes them to the validators or to
 * configure, and compares the resulting counts, exception texts and captured log lines. Both work
 * on process-wide instances that keep what they have read, so the order of the configure calls
 * within a test decides its result.
 */
#include <gtest/gtest.h>

#include <memory>

#include "OvConfigElement.h"
#include "OvEventLoop.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvPlatformSystem.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"

namespace {

// A configuration root holding one section with the given attributes.
std::unique_ptr<OvConfigElement> taskRootWith(const wchar_t* section,
                                          std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> attrs)
{
    auto root = std::make_unique<OvConfigElement>();
    // A null section name yields an empty root, and the attributes are then ignored.
    if (section) {
        auto child = std::make_unique<OvConfigElement>();
        child->setName(section);
        for (auto& a : attrs)
            child->addAttribute(a.first, a.second);
        // The child is filled before this move, because afterwards the pointer is null and the
        // root owns the element.
        root->addChild(std::move(child));
    }
    return root;
}

// Turns a thrown OvException into its text so that success and failure compare as strings. Other
// exception types pass through and fail the test.
OvString messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const OvException& e) {
        return e.toString();
    }
    return L"(nothing thrown)";
}

// The shared manager reads its section once; later loads change nothing.
TEST(OvThreadTaskManagerConfigTest, SharedManagerTakesItsThreadCountsFromTheFirstSection)
{
    OvThreadTaskManager* shared = OvThreadTaskManager::instance();
    // With 8 processors this is 9. It holds for the shared manager only if nothing in the process
    // has configured it earlier.
    const int defaultThreads = static_cast<int>(ovplatform::processorCount()) + 1;

    // Validation: a count of 0 is refused, a missing section passes.
    auto zero = taskRootWith(L"task_manager", {{L"num_threads", L"0"}});
    // (The values appear in their printed value form.)
    const OvString refused = messageOf([&] { shared->runValidators(*zero); });
    // Position 0 pins the start of the message; the checks after it skip over the printed values.
    EXPECT_EQ(refused.find(L"OvInvalidConfigException: Elem task_manager, attribute num_threads with value '"), 0u)
        << refused;
    EXPECT_NE(refused.find(L"' must be greater than '"), OvString::npos);
    EXPECT_NE(refused.find(L"(for context 'OvThreadTaskManager')"), OvString::npos);
    EXPECT_EQ(messageOf([&] { shared->runValidators(*taskRootWith(nullptr, {})); }), L"(nothing thrown)");

    // Without the section nothing changes and the manager stays unconfigured.
    shared->configure(*taskRootWith(nullptr, {}));
    EXPECT_EQ(shared->getNumThreads(), defaultThreads);

    // num_threads is required once the section is there.
    auto missing = taskRootWith(L"task_manager", {{L"remote_volume_threads", L"2"}});
    // This failed load does not use up the single read: the next configure still sets 3.
    EXPECT_NE(messageOf([&] { shared->configure(*missing); }).find(L"Required attribute not found: num_threads"),
              OvString::npos);

    OvTestLogCapture capture(ovGetLogger(L"framework.task_manager"), 8);
    shared->configure(*taskRootWith(L"task_manager", {{L"num_threads", L"3"}}));
    EXPECT_EQ(shared->getNumThreads(), 3);
    // With remote_volume_threads absent, the log shows 0 while the getter falls back to
    // num_threads, here 3.
    EXPECT_EQ(shared->getRemoteVolumeThreads(), 3);
    EXPECT_TRUE(capture.contains(L"Configure: num_threads = 3"));
    EXPECT_TRUE(capture.contains(L"Configure: remote_volume_threads = 0"));

    shared->configure(*taskRootWith(L"task_manager", {{L"num_threads", L"7"}, {L"remote_volume_threads", L"2"}}));
    EXPECT_EQ(shared->getNumThreads(), 3);

    // Private pools never read configuration.
    OvThreadTaskManager pool(L"PrivatePool", nullptr);
    pool.configure(*taskRootWith(L"task_manager", {{L"num_threads", L"7"}}));
    EXPECT_EQ(pool.getNumThreads(), defaultThreads);
}

TEST(OvEventLoopConfigTest, ConfiguredThreadCountIsForkedAndTheSectionIsRequiredByValidation)
{
    OvEventLoop* loop = OvEventLoop::instance();
    // Unlike the task manager's validators, these refuse a root without their section.
    EXPECT_EQ(messageOf([&] { loop->runValidators(*taskRootWith(nullptr, {})); }),
              L"OvInvalidConfigException: Elem /event_loop is required, (for context 'OvEventLoop')");

    loop->configure(*taskRootWith(L"event_loop", {{L"num_threads", L"2"}}));
    loop->configure(*taskRootWith(nullptr, {})); // read once: stays 2
    EXPECT_EQ(loop->getNumThreads(), 2);
    OvTestLogCapture capture(ovGetLogger(L"framework.eventloop"), 6);
    loop->start();
    loop->close();
    // Compares the whole list, so one extra captured message would also fail.
    EXPECT_EQ(capture.messages(), std::vector<OvString>{L"Forking 2 reactor threads"});
}

} // namespace
