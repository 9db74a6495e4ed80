#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>

#include "OvFactory.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvPath.h"
#include "OvTaskNotificationPolicy.h"
#include "OvTempDir.h"
#include "OvTestMemVolume.h"
#include "OvThreadNotificationPolicy.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

namespace {

using PluginEntry = void* (*)();
using PluginMakePolicy = OV::OvThreadNotificationPolicy* (*)();
using PluginRun = int (*)(const char*, char*, int);

// The plug-in is loaded for each test and closed after it, so that nothing
// of it outlives the test's process state.
class OvFactoryPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A signed-in user over a memory volume: the folder module's
        // completion registration reads the user's bucket.
        OvThreadTaskManager::instance()->start();
        ovVolumeTestLogin();
        auto volume = std::make_unique<OvTestMemVolume>(7);
        OvTestMemVolume* raw = volume.get();
        OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
        OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
        m_handle = dlopen(OV_API_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    }
    void TearDown() override
    {
        if (m_handle)
            dlclose(m_handle);
        OvVolumeManager::instance()->dropVolumes();
        OvThreadTaskManager::instance()->stop();
    }

    template <class F>
    F entry(const char* name)
    {
        return reinterpret_cast<F>(dlsym(m_handle, name));
    }

    void* m_handle = nullptr;
};

TEST_F(OvFactoryPluginTest, ThePluginBindsToThisProcesssOneCore)
{
    ASSERT_NE(m_handle, nullptr) << dlerror();
    auto factoryEntry = entry<PluginEntry>("ovApiPluginFactoryEntry");
    auto makePolicy = entry<PluginMakePolicy>("ovApiPluginMakePolicy");
    ASSERT_NE(factoryEntry, nullptr);
    ASSERT_NE(makePolicy, nullptr);
    // A copy of its own would give the plug-in its own factory (and its own
    // singletons) at another address.
    EXPECT_EQ(factoryEntry(), reinterpret_cast<void*>(&OV::OvFactory::createClient));
    // What the plug-in made is of the core's own types here: the type
    // information is one across the boundary.
    std::unique_ptr<OV::OvThreadNotificationPolicy> policy(makePolicy());
    ASSERT_NE(policy, nullptr);
    EXPECT_NE(dynamic_cast<OVIMPL::OvTaskNotificationPolicy*>(policy.get()), nullptr);
}

TEST_F(OvFactoryPluginTest, EveryCreatorAndServerlessOperationWorksFromThePlugin)
{
    ASSERT_NE(m_handle, nullptr) << dlerror();
    auto run = entry<PluginRun>("ovApiPluginRun");
    ASSERT_NE(run, nullptr);
    OvTempDir dir;
    char failures[4096] = {};
    EXPECT_EQ(run(dir.path().c_str(), failures, sizeof failures), 0) << failures;
}

} // namespace
