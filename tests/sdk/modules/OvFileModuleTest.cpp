// The file module without a service: the transfer rates and their texts as
// the photos status manager hands them on, the transfer listener's calls
// (also while the module is deleted), and the arguments it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "OvFileGroup.h"
#include "OvFileGroupImpl.h"
#include "OvFileInfo.h"
#include "OvFileInfoImpl.h"
#include "OvFileModuleImpl.h"
#include "OvFileRequestListener.h"
#include "OvFileTransferListener.h"
#include "OvFolder.h"
#include "OvFolderImpl.h"
#include "OvFolderViews.h"
#include "OvPath.h"
#include "OvPhotosStatusManager.h"
#include "OvSyncStatus.h"
#include "OvTestLogCapture.h"

namespace {

using OVIMPL::OvFileModuleImpl;
using OVIMPL::OvPhotosStatusManager;

// Publishes one connected status through the manager's shared instance; no module is named, so
// whichever modules exist read their rates from it. The arguments are raw bandwidths, which the
// modules report shifted right by three. Tests read a listener's count straight after this
// returns, so a registered listener has to be called before updateFromStatus comes back.
void publishRates(uint32_t upload, uint32_t download)
{
    OvSyncStatus status;
    status.connected = true;
    status.uploadBandwidth = upload;
    status.downloadBandwidth = download;
    OvPhotosStatusManager::instance().updateFromStatus(status);
}

// Counts the calls and, apart, those that come once the test has marked the module deleted. The
// counters are atomic because the pump thread makes the calls while the test's own thread reads
// them. moduleAlive is cleared only after the deletion has returned, so a call made during the
// deletion is not held against the module.
class CountingTransferListener : public OV::OvFileTransferListener {
public:
    void transferStatusChanged() override
    {
        ++calls;
        if (!moduleAlive.load())
            ++callsAfterDeletion;
    }
    std::atomic<int> calls{0};
    std::atomic<bool> moduleAlive{true};
    std::atomic<int> callsAfterDeletion{0};
};

TEST(OvFileModuleRatesTest, RatesAndTheirTextsFollowEachStatus)
{
    struct Case {
        uint32_t rate;
        const wchar_t* text;
    };
    // The text is in KB/s up to 1024 and in MB/s above it. 8199 >> 3 is still 1024, so it reads as
    // 8192 does; 8200 >> 3 is 1025, which turns into "1 MB/s"; 20480 >> 3 is 2560, and 2560 / 1024
    // gives 2.5.
    const Case cases[] = {
        {0, L"0 KB/s"}, {8192, L"1024 KB/s"}, {8199, L"1024 KB/s"}, {8200, L"1 MB/s"}, {20480, L"2.5 MB/s"},
    };
    OvFileModuleImpl module;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // Upload and download are kept apart: each gets the other's rate too.
        publishRates(c.rate, cases[0].rate);
        EXPECT_EQ(OvString(c.text), OvString(module.getUploadRateText()));
        EXPECT_EQ(c.rate >> 3, module.getUploadRate());
        EXPECT_EQ(OvString(L"0 KB/s"), OvString(module.getDownloadRateText()));
        publishRates(0, c.rate);
        EXPECT_EQ(OvString(c.text), OvString(module.getDownloadRateText()));
        EXPECT_EQ(c.rate >> 3, module.getDownloadRate());
    }
    EXPECT_EQ(0, module.getRemainingUploadCount());
}

TEST(OvFileModuleRatesTest, TheTransferListenerHearsEveryStatusUntilRemoved)
{
    OvFileModuleImpl module;
    CountingTransferListener listener;
    module.setTransferListener(&listener);
    // Upload rates of 0, 8, 16, 24 and 32 make five statuses and five calls: the first is
    // announced too, though it carries no transfer.
    for (int i = 0; i < 5; ++i)
        publishRates(8 * i, 0);
    EXPECT_EQ(5, listener.calls.load());
    EXPECT_EQ(OvString(L"Loading..."), OvPhotosStatusManager::instance().getStatusText());
    // The module is still alive when the next status comes, so the unchanged count is due to the
    // null listener and not to a deletion.
    module.setTransferListener(nullptr);
    publishRates(0, 0);
    EXPECT_EQ(5, listener.calls.load());
}

TEST(OvFileModuleRatesTest, ADeletedModuleIsNeverCalledWhileStatusesFlowAndItsTextsStayReadable)
{
    CountingTransferListener first;
    CountingTransferListener second;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> published{0};
    auto module = std::make_unique<OvFileModuleImpl>();
    module->setTransferListener(&first);
    // Statuses come from a second thread without pause until stop is set. From here to the join
    // the checks are EXPECT only: an ASSERT that returned early would destroy a joinable thread,
    // which ends the whole process.
    std::thread pump([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            publishRates(i, i);
            ++published;
        }
    });
    // Each round deletes a module while the pump runs; a later module takes
    // the registration, and deleting an earlier one leaves it in place.
    auto later = std::make_unique<OvFileModuleImpl>();
    later->setTransferListener(&second);
    // Reading the texts while statuses call the listener: neither waits on
    // the other for good.
    for (int i = 0; i < 2000; ++i) {
        EXPECT_NE(nullptr, later->getUploadRateText());
        EXPECT_NE(nullptr, later->getDownloadRateText());
    }
    // Read ahead of the deletion; waiting for 200 further statuses gives a call to first, if one
    // were still made, the time to show up.
    const int64_t before = published.load();
    module.reset();
    first.moduleAlive = false;
    while (published.load() < before + 200)
        std::this_thread::yield();
    // Read while later still exists: a count above 0 shows that second held the registration and
    // was called through it.
    const int heardBySecond = second.calls.load();
    later.reset();
    second.moduleAlive = false;
    // Taken after the deletion and the flag, so statuses now flow with both modules gone and a
    // late call to second would be counted.
    const int64_t afterBoth = published.load();
    while (published.load() < afterBoth + 200)
        std::this_thread::yield();
    stop = true;
    pump.join();
    EXPECT_EQ(0, first.callsAfterDeletion.load());
    EXPECT_EQ(0, second.callsAfterDeletion.load());
    EXPECT_GT(heardBySecond, 0);
}

// Both outcomes raise the same count, so 0 means that neither a completion nor an error was heard.
class NoRequestListener : public OV::OvFileRequestListener {
public:
    void requestComplete(OV::OvFileGroup*, OV::OvFileInfo*, const wchar_t*) override { ++calls; }
    void handleError(int) override { ++calls; }
    int calls = 0;
};

// A files view the core did not make.
class ForeignFilesView : public OV::OvFilesView {
public:
    void openFolder(const wchar_t*, int) override {}
    bool addObject(const wchar_t*) override { return false; }
    void refresh() override {}
    int createFile(const wchar_t*, const wchar_t*, OV::OvFileGroup*&, bool) override { return 4; }
    OV::OvFolder* newFolder() override { return nullptr; }
    OV::OvFolder* getFolder(const wchar_t*) override { return nullptr; }
    OV::OvFileGroup* getFileGroup(const wchar_t*) override { return nullptr; }
    bool lookupRecord(const wchar_t*, OV::OvFileGroup*&, OV::OvFolder*&) override { return false; }
};

TEST(OvFileModuleArgumentsTest, MissingOrForeignArgumentsAreRefusedQuietly)
{
    OvFileModuleImpl module;
    ::OvFileGroup group;
    group.setPath(OvPath(L"/ov/10000/g"));
    ::OvFileInfo info;
    OVIMPL::OvFileGroupImpl file(&group);
    OVIMPL::OvFileInfoImpl version(&info, L"k1");
    ForeignFilesView foreign;
    NoRequestListener listener;
    // Capturing starts before the first request, so the empty log checked after the loop covers
    // all the refusals.
    OvTestLogCapture log(OvFileModuleImpl::s_plog, 9);

    struct Case {
        const char* what;
        OV::OvFileGroup* file;
        OV::OvFileInfo* version;
        const wchar_t* target;
        OV::OvFilesView* view;
        OV::OvFileRequestListener* listener;
    };
    // The first five rows each leave out one argument. The last has them all, which leaves only
    // the type of its view as a reason to refuse it.
    const Case cases[] = {
        {"no file", nullptr, &version, L"", &foreign, &listener},
        {"no version", &file, nullptr, L"", &foreign, &listener},
        {"no target", &file, &version, nullptr, &foreign, &listener},
        {"no view", &file, &version, L"", nullptr, &listener},
        {"no listener", &file, &version, L"", &foreign, nullptr},
        {"a view the core did not make", &file, &version, L"", &foreign, &listener},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 42 is a marker that has to survive the call: a request refused for its arguments leaves
        // status unwritten, and the caller learns of it from the false result alone.
        int status = 42;
        EXPECT_FALSE(module.requestFile(c.file, c.version, c.target, c.view, c.listener, false, &status));
        EXPECT_EQ(42, status);
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(0u, module.pendingRequests());

    EXPECT_FALSE(module.cancelFileRequest(nullptr, &version));
    EXPECT_FALSE(module.cancelFileRequest(&file, nullptr));
    EXPECT_TRUE(log.lines().empty());
    // Nothing pending for a real version: found nothing, and says so.
    EXPECT_FALSE(module.cancelFileRequest(&file, &version));
    // The message joins path and key with nothing between them: "/ov/10000/g" and "k1" give
    // "/ov/10000/gk1".
    EXPECT_TRUE(log.contains(L"Couldn't find adapter for /ov/10000/gk1"));

    ::OvFolder pathless;
    // The folder object exists but has no path set, so the third call below passes both arguments
    // and still gets null.
    OVIMPL::OvFolderImpl folder(&pathless);
    EXPECT_EQ(nullptr, module.replicateFileGroup(nullptr, &folder, false));
    EXPECT_EQ(nullptr, module.replicateFileGroup(&file, nullptr, false));
    EXPECT_EQ(nullptr, module.replicateFileGroup(&file, &folder, false));
    EXPECT_FALSE(module.moveFileToCache(nullptr, L"k1"));
    EXPECT_EQ(0, listener.calls);
}

} // namespace
