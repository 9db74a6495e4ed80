/*
 * Runs the quota and log request modules on a real session and checks what their listeners hear
 * when records are saved to the session's store. A saved record comes back to a module as a
 * callback that runs only while the test drains the manual policy. The tests therefore register
 * listeners, start the module, save, drain until the listener has the expected number of calls,
 * and then compare. The listeners keep each call as text, so one comparison covers order and
 * arguments together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvRecord.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvLogRequest.h"
#include "OvLogRequestListener.h"
#include "OvLogRequestModuleImpl.h"
#include "OvManualNotificationPolicy.h"
#include "OvModuleTestSession.h"
#include "OvPath.h"
#include "OvQuotaListener.h"
#include "OvQuotaModuleImpl.h"
#include "OvResourceMetrics.h"
#include "OvSessionImpl.h"
#include "OvTestMemVolume.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

namespace {

// Keeps the calls as text, for example "updated 1073741824 0" for quota and usage. A plain vector
// is enough because the callbacks run on the test's own thread, inside drainUntil.
class RecordingQuotaListener : public OV::OvQuotaListener {
public:
    void quotaAvailable() override { calls.push_back("available"); }
    void quotaUpdated(int64_t quota, int64_t usage) override
    {
        calls.push_back("updated " + std::to_string(quota) + " " + std::to_string(usage));
    }
    std::vector<std::string> calls;
};

// Writes a request as path, workspace, "pending" or "done", and " audit" only when auditToo is
// set, so a flag that is off shows as missing text.
class RecordingLogRequestListener : public OV::OvLogRequestListener {
public:
    void logRequestsReady() override { calls.push_back(L"ready"); }
    void handleLogRequest(const wchar_t* path, const wchar_t* workspaceId, bool pending, bool auditToo) override
    {
        calls.push_back(std::wstring(path) + L" " + workspaceId + (pending ? L" pending" : L" done") +
                        (auditToo ? L" audit" : L""));
    }
    std::vector<std::wstring> calls;
};

class OvRecordModulesTest : public OvModuleTestSession {
protected:
    // The path is the test user's quota path each time, so a second save changes the same record
    // instead of adding one. Usage is not set and is reported as 0. The ASSERT leaves only this
    // helper: after a failed save the calling test runs on to its drain.
    void saveMetrics(int64_t quota)
    {
        OvResourceMetrics metrics;
        OvDsId path;
        metrics.setPath(OvDsIdManager::instance().getQuotaDsId(kTestUserId, path));
        metrics.setQuota(quota);
        ASSERT_EQ(store().saveObject(metrics, 0), 0);
    }

    static OvDsId requestPath(const wchar_t* name) { return userPath(name); }

    // Requests start out pending, which is the state logSent later clears.
    void saveRequest(const wchar_t* name, const wchar_t* workspace, bool auditToo)
    {
        OvLogRequest request;
        request.setPath(requestPath(name));
        request.setWorkspaceId(workspace);
        request.setPending(true);
        request.setAuditToo(auditToo);
        ASSERT_EQ(store().saveObject(request, 0), 0);
    }
};

TEST_F(OvRecordModulesTest, QuotaIsAvailableOnceThenUpdatedWithEachRecord)
{
    OVIMPL::OvQuotaModuleImpl module;
    RecordingQuotaListener first;
    RecordingQuotaListener second;
    module.addQuotaListener(&first);
    module.addQuotaListener(&second);
    EXPECT_EQ(module.getQuota(), 0);
    ASSERT_EQ(module.start(m_session.get()), OV::OvModule::OV_MODULE_OK);
    EXPECT_FALSE(module.isReady());
    EXPECT_EQ(module.getQuota(), 0) << "before any metrics record";

    saveMetrics(1073741824);
    // Two calls are due from one record: "available", then "updated" with its values. The wait is
    // on the second listener; the comparison further down shows that the first heard the same.
    ASSERT_TRUE(m_helper->drainUntil(m_policy, [&] { return second.calls.size() >= 2; }));
    EXPECT_TRUE(module.isReady());
    EXPECT_EQ(module.getQuota(), 1073741824);
    EXPECT_EQ(module.getUsage(), 0);

    // 2147483648 is one more than a signed 32-bit integer holds, so the value arrives whole only
    // if it stays 64-bit all the way. One more call is due, as "available" is not repeated.
    saveMetrics(2147483648LL);
    ASSERT_TRUE(m_helper->drainUntil(m_policy, [&] { return second.calls.size() >= 3; }));
    const std::vector<std::string> expected = {"available", "updated 1073741824 0", "updated 2147483648 0"};
    EXPECT_EQ(first.calls, expected);
    EXPECT_EQ(second.calls, expected);
    EXPECT_EQ(module.getQuota(), 2147483648LL);

    // Stopping drops the stored values as well: the quota reads 0 again, as it did before the
    // first record.
    EXPECT_EQ(module.stop(), OV::OvModule::OV_MODULE_OK);
    EXPECT_FALSE(module.isReady());
    EXPECT_EQ(module.getQuota(), 0);
}

TEST_F(OvRecordModulesTest, ModulesRefuseASessionTheCoreDidNotMake)
{
    // Implements the whole public session interface, so it compiles as an argument to start, but
    // it is not the core's OvSessionImpl. A null session gets the same result code, and stopping a
    // module whose start was refused still succeeds.
    class ProgramSession : public OV::OvSession {
    public:
        bool saveRecord(OV::OvRecord*) override { return false; }
        bool removeRecord(const wchar_t*) override { return false; }
        OV::OvThreadNotificationPolicy* getNotificationPolicy() override { return nullptr; }
        wchar_t* signString(const wchar_t*) override { return nullptr; }
        const wchar_t* getUserName() override { return L""; }
        const wchar_t* getDisplayName() override { return L""; }
        int getUserId() override { return -1; }
    } foreign;
    OVIMPL::OvQuotaModuleImpl quota;
    OVIMPL::OvLogRequestModuleImpl logRequests;
    EXPECT_EQ(quota.start(&foreign), OV::OvModule::OV_MODULE_FOREIGN_SESSION);
    EXPECT_EQ(logRequests.start(nullptr), OV::OvModule::OV_MODULE_FOREIGN_SESSION);
    EXPECT_EQ(logRequests.stop(), OV::OvModule::OV_MODULE_OK);
}

TEST_F(OvRecordModulesTest, LogRequestsReachTheListenerAndASentLogClearsPending)
{
    OVIMPL::OvLogRequestModuleImpl module;
    RecordingLogRequestListener listener;
    module.setLogRequestListener(&listener);
    ASSERT_EQ(module.start(m_session.get()), OV::OvModule::OV_MODULE_OK);

    saveRequest(L"logreq_1", L"ws-42", true);
    ASSERT_TRUE(m_helper->drainUntil(m_policy, [&] { return listener.calls.size() >= 2; }));
    EXPECT_TRUE(module.isReady());
    const std::wstring path = requestPath(L"logreq_1").getPath();
    EXPECT_EQ(listener.calls, (std::vector<std::wstring>{L"ready", path + L" ws-42 pending audit"}));

    module.logSent(path.c_str(), L"ws-42");
    // Read back from the store with no drain in between, so logSent must have saved the record by
    // the time it returns.
    std::unique_ptr<OvRecord> stored;
    ASSERT_EQ(store().getRecord(stored, OvPath(path)), 0);
    std::unique_ptr<OvDatastoreObject> object = OvDatastoreObject::createFromRecord(std::move(stored));
    // The cast checks that the record is rebuilt as a log request. reread points into object,
    // which has to stay alive while it is used.
    const auto* reread = dynamic_cast<const OvLogRequest*>(object.get());
    ASSERT_NE(reread, nullptr);
    EXPECT_FALSE(reread->isPending());
    EXPECT_EQ(reread->getWorkspaceId(), L"ws-42");
    // The change comes back through the query; ready is not announced again.
    ASSERT_TRUE(m_helper->drainUntil(m_policy, [&] { return listener.calls.size() >= 3; }));
    // The request was saved with auditToo set, yet no " audit" follows here: after logSent the
    // listener is given that flag as false.
    EXPECT_EQ(listener.calls.back(), path + L" ws-42 done");
}

TEST_F(OvRecordModulesTest, ARequestWithoutAListenerLeavesTheModuleNotReady)
{
    OVIMPL::OvLogRequestModuleImpl module;
    ASSERT_EQ(module.start(m_session.get()), OV::OvModule::OV_MODULE_OK);
    // The quota module serves as the signal that saved records have arrived, since the module
    // under test has no listener that could tell.
    OVIMPL::OvQuotaModuleImpl marker;
    RecordingQuotaListener quota;
    marker.addQuotaListener(&quota);
    ASSERT_EQ(marker.start(m_session.get()), OV::OvModule::OV_MODULE_OK);
    saveRequest(L"logreq_2", L"ws-1", false);
    // A record saved after the request on the same session: once it has
    // arrived, so has the request.
    saveMetrics(5);
    ASSERT_TRUE(m_helper->drainUntil(m_policy, [&] { return quota.calls.size() >= 2; }));
    // The request has been delivered by now, so its arrival alone does not make the module ready.
    EXPECT_FALSE(module.isReady());
}

} // namespace
