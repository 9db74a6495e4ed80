/*
 * Checks the table that decides which services join the lifecycle manager, and in what order. A
 * hand-written copy of the order is compared with getLifecycleOrder(), then the table is
 * registered twice: once with the real services, to compare the listeners themselves, and once
 * with recording probes under the same names, so that starting and stopping can be followed
 * without running a real service. Made-up steps exercise findMissingServices, and a final check
 * covers the extra steps of a server.
 */
#include "OvLifecycleRegistration.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvCURLLifecycle.h"
#include "OvClientEventAggregator.h"
#include "OvClientFileQuotaManager.h"
#include "OvConfigElement.h"
#include "OvConfigLoginHandler.h"
#include "OvConnectionManager.h"
#include "OvDatastoreAllocator.h"
#include "OvDatastoreAuthHandler.h"
#include "OvDiffSyncClientManager.h"
#include "OvEventLoop.h"
#include "OvFileCacheManager.h"
#include "OvMessageChannel.h"
#include "OvMetricConnectionManager.h"
#include "OvObjectFactory.h"
#include "OvPlatformMonitorAgent.h"
#include "OvPlatformEventManager.h"
#include "OvLifecycleListener.h"
#include "OvLifecycleManager.h"
#include "OvLogRequestManager.h"
#include "OvLoginRecorder.h"
#include "OvLoginRecording.h"
#include "OvQuotaManager.h"
#include "OvStorageManager.h"
#include "OvSyncStatusManager.h"
#include "OvThreadTaskManager.h"
#include "OvThumbnailManager.h"
#include "OvSyncManager.h"
#include "OvVolumeManager.h"

namespace {

// One row of the expected order. A row with registered false keeps its place in the table but adds
// no listener. A name may appear twice: OvPlatformMonitorAgent is step 6 without registration and
// step 12 with it.
struct Expected {
    const wchar_t* service;
    bool registered;
};

// The start-up order every build of the core must keep.
const std::vector<Expected> kOrder = {
    {L"OvPlatformEventManager", true},     {L"OvThreadTaskManager", true},       {L"OvLoginManager", false},
    {L"OvEventLoop", true},                {L"OvProtocolManager", false},        {L"OvPlatformMonitorAgent", false},
    {L"OvProtocolCore", false},            {L"OvConfigLoginHandler", true},      {L"OvConnectionManager", true},
    {L"OvMetricConnectionManager", true},  {L"OvMetricEventAggregator", false},  {L"OvPlatformMonitorAgent", true},
    {L"OvVolumeManager", true},            {L"OvFileCacheManager", true},        {L"OvClientFileQuotaManager", true},
    {L"OvDiffSyncManager", true},          {L"OvSyncManager", true},             {L"OvSyncStatusManager", true},
    {L"OvDatastoreAllocator", true},       {L"OvUserBootstrapManager", false},   {L"OvDatastoreAuthHandler", true},
    {L"OvLoginRecorder", true},            {L"OvLogRequestManager", true},       {L"OvQuotaManager", true},
    {L"OvThumbnailManager", true},         {L"OvCURLLifecycle", true},           {L"OvRecordSchemaManager", false},
    {L"OvDatabaseManager", false},         {L"OvDsIdManager", false},            {L"OvClientEventAggregator", true},
    {L"OvStorageManager", false},          {L"OvStorageConfig", false},          {L"OvListenForConnections", true},
};

// Stands in for a service: one per class name, recording what it is asked.
class Probe : public OvLifecycleListener {
public:
    // All probes write to the one list passed in, which gives the order of calls across services.
    // The list is held by reference and has to outlive the probes.
    Probe(const OvString& name, std::vector<OvString>& calls) : OvLifecycleListener(name), m_calls(calls) {}
    void initialize() override { m_calls.push_back(L"initialize " + getName()); }
    void start() override { m_calls.push_back(L"start " + getName()); }
    void stop() override { m_calls.push_back(L"stop " + getName()); }
    void cleanup() override { m_calls.push_back(L"cleanup " + getName()); }

private:
    std::vector<OvString>& m_calls;
};

// Reads the listeners by position, so the result can be compared directly with a list of names in
// table order.
std::vector<OvString> namesOf(OvLifecycleManager& manager)
{
    std::vector<OvString> out;
    for (size_t i = 0; i < manager.getListenerCount(); ++i)
        out.push_back(manager.getListener(i)->getName());
    return out;
}

} // namespace

TEST(OvLifecycleRegistrationTest, OrderTableKeepsEveryServiceAtItsPlace)
{
    const std::vector<OvLifecycleStep>& order = getLifecycleOrder();
    // Sizes are compared with an assertion that ends the test, because the loop indexes both
    // tables with the same i.
    ASSERT_EQ(kOrder.size(), order.size());
    size_t registered = 0;
    for (size_t i = 0; i < kOrder.size(); ++i) {
        EXPECT_EQ(OvString(kOrder[i].service), order[i].service) << "step " << i + 1;
        EXPECT_EQ(kOrder[i].registered, order[i].registered) << ovToOsString(kOrder[i].service);
        registered += order[i].registered ? 1 : 0;
    }
    // The 33 steps hold 22 registered ones. The number is written out so that changing a flag in
    // both tables alike still fails here.
    EXPECT_EQ(22u, registered);
}

TEST(OvLifecycleRegistrationTest, ExistingServicesAreRegisteredInTableOrder)
{
    // The services of the library that take part in the lifecycle, by name
    // (null: a service without a process-wide accessor, known by its name).
    const std::map<OvString, OvLifecycleListener*> known = {
        {L"OvPlatformEventManager", OvPlatformEventManager::instance()},
        {L"OvThreadTaskManager", OvThreadTaskManager::instance()},
        {L"OvEventLoop", OvEventLoop::instance()},
        {L"OvConfigLoginHandler", &OvConfigLoginHandler::instance()},
        {L"OvConnectionManager", &OvConnectionManager::instance()},
        {L"OvMetricConnectionManager", &OvMetricConnectionManager::instance()},
        {L"OvPlatformMonitorAgent", &OvPlatformMonitorAgent::instance()},
        {L"OvVolumeManager", OvVolumeManager::instance()},
        {L"OvFileCacheManager", &OvFileCacheManager::instance()},
        {L"OvClientFileQuotaManager", &OvClientFileQuotaManager::instance()},
        {L"OvDiffSyncManager", &OvDiffSyncClientManager::instance()},
        {L"OvSyncManager", &OvSyncManager::instance()},
        {L"OvClientEventAggregator", &OvClientEventAggregator::instance()},
        {L"OvListenForConnections", nullptr},
        {L"OvLogRequestManager", OvLogRequestManager::instance()},
        {L"OvDatastoreAllocator", &OvDatastoreAllocator::instance()},
        {L"OvDatastoreAuthHandler", &OvDatastoreAuthHandler::instance()},
        {L"OvLoginRecorder", &OvLoginRecorder::instance()},
        {L"OvQuotaManager", &OvQuotaManager::instance()},
        {L"OvThumbnailManager", &OvThumbnailManager::instance()},
        {L"OvCURLLifecycle", &OvCURLLifecycle::instance()},
        {L"OvSyncStatusManager", &OvSyncStatusManager::instance()},
    };
    // The expected order comes from the table itself, while known supplies only the pointers, so
    // the order of the map does not matter.
    std::vector<std::pair<OvString, OvLifecycleListener*>> expected;
    for (const OvLifecycleStep& step : getLifecycleOrder()) {
        // A registered step with an empty obtain function is a placeholder that has no listener to
        // give, so it is left out of the expectation.
        if (!step.registered || !step.obtain)
            continue;
        const auto it = known.find(step.service);
        // This must end the test on an unknown name, since the next line dereferences the
        // iterator.
        ASSERT_NE(known.end(), it) << "a registered service this test does not know: " << ovToOsString(step.service);
        expected.push_back(*it);
    }
    // Catches a service that drops out of the table, or loses its flag or its obtain function: the
    // loop would skip it silently and the list would be shorter than the 22 known names.
    EXPECT_GE(expected.size(), known.size());

    OvLifecycleManager manager;
    registerLifecycleListeners(manager, getLifecycleOrder());
    ASSERT_EQ(expected.size(), manager.getListenerCount());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, manager.getListener(i)->getName()) << "position " << i;
        // A null entry in known means that only the name can be checked, as for
        // OvListenForConnections.
        if (expected[i].second)
            EXPECT_EQ(expected[i].second, manager.getListener(i)) << "position " << i;
    }
    EXPECT_EQ(L"OvListenForConnections", manager.getListener(expected.size() - 1)->getName())
        << "listening opens last, once every service is up";
    // The services the lower layers call through their seams are in place.
    EXPECT_EQ(&OvLoginRecorder::instance(), OvLoginRecording::installed());
    // OvStorageManager is listed as not registered, yet it has to be the storage access in place
    // once registration has run.
    EXPECT_EQ(static_cast<OvStorageAccess*>(&OvStorageManager::instance()), OvStorageAccess::get());
}

namespace {

// An empty channel type is enough, because only its registration matters. The static factory
// object below makes it known by name before any test runs.
class ServedTestChannel : public OvMessageChannel {};
OvObjectFactoryT<ServedTestChannel> s_servedChannelFactory(L"OvStartupServedTestChannel", L"OvMessageChannel");

std::unique_ptr<OvConfigElement> element(const OvString& name)
{
    auto out = std::make_unique<OvConfigElement>();
    out->setName(name);
    return out;
}

// Only the type varies between cases; the section name and the server role stay fixed, so a
// differing result is due to the type.
std::unique_ptr<OvConfigElement> servedChannel(const OvString& type)
{
    auto channel = element(L"channel");
    channel->addAttribute(L"type", type);
    channel->addAttribute(L"role", L"server");
    auto section = element(L"served_channels");
    section->addChild(std::move(channel));
    return section;
}

} // namespace

// A configuration is refused for what the build lacks: a service that is
// still a placeholder when one of its sections is present, and a served
// channel type that is not a registered message channel. Sections of built
// services and registered channel types pass.
TEST(OvLifecycleRegistrationTest, MissingServicesAreThoseTheConfigurationAsksFor)
{
    // An empty function is what marks a placeholder. OvBuiltService counts as built although its
    // function returns null: having a function decides, not what it returns. OvQuietService is a
    // placeholder without sections, so no configuration asks for it and no case expects its name.
    const std::function<OvLifecycleListener*()> notBuilt;
    const std::vector<OvLifecycleStep> steps = {
        {L"OvBuiltService", true, [] { return static_cast<OvLifecycleListener*>(nullptr); }, {L"built"}},
        {L"OvPlannedService", true, notBuilt, {L"planned", L"planned_too"}},
        {L"OvQuietService", true, notBuilt},
    };
    // Sections are given as functions that make them, because a unique_ptr cannot be copied out of
    // a braced list and the root takes ownership of each child.
    struct Case {
        const char* what;
        std::vector<std::function<std::unique_ptr<OvConfigElement>()>> sections;
        std::vector<OvString> missingNames;
    };
    const std::vector<Case> cases = {
        {"nothing configured", {}, {}},
        {"a built service's section", {[] { return element(L"built"); }}, {}},
        {"a placeholder's second section", {[] { return element(L"planned_too"); }}, {L"OvPlannedService"}},
        {"both sections of one placeholder name it once",
         {[] { return element(L"planned"); }, [] { return element(L"planned_too"); }},
         {L"OvPlannedService"}},
        {"a registered channel type", {[] { return servedChannel(L"OvStartupServedTestChannel"); }}, {}},
        {"an unknown channel type", {[] { return servedChannel(L"OvNoSuchChannel"); }}, {L"OvNoSuchChannel"}},
        {"a registered type that is no channel", {[] { return servedChannel(L"OvObject"); }}, {L"OvObject"}},
    };
    for (const Case& c : cases) {
        OvConfigElement root;
        for (const auto& make : c.sections)
            root.addChild(make());
        const std::vector<OvString> missing = findMissingServices(root, steps);
        ASSERT_EQ(c.missingNames.size(), missing.size()) << c.what;
        // A find result of 0 means that the message begins with the expected name; text after the
        // name is allowed and not checked.
        for (size_t i = 0; i < missing.size(); ++i)
            EXPECT_EQ(0u, missing[i].find(c.missingNames[i])) << c.what << ": " << ovToOsString(missing[i]);
    }
}

TEST(OvLifecycleRegistrationTest, FullOrderRegistersTwentyTwoAndStopsInReverse)
{
    // The order of these declarations matters: locals are destroyed in reverse, so the manager
    // declared further down goes before the probes it points to, and the probes go before the list
    // they write to.
    std::vector<OvString> calls;
    std::map<OvString, std::unique_ptr<Probe>> probes;
    std::vector<OvString> obtained;
    std::vector<OvLifecycleStep> steps;
    for (const OvLifecycleStep& real : getLifecycleOrder()) {
        const OvString name = real.service;
        // One probe per name, so both steps of the monitor agent share the same object, as they
        // would share the one real service.
        if (!probes.count(name))
            probes[name].reset(new Probe(name, calls));
        Probe* probe = probes[name].get();
        const bool registered = real.registered;
        // The name, probe and flag are captured by value because they are locals of this loop
        // pass, while the function runs later, during registration. Only obtained is shared by
        // reference. An unregistered step returns null, yet still records that it was asked.
        steps.push_back({real.service, registered, [=, &obtained]() -> OvLifecycleListener* {
                             obtained.push_back(name);
                             return registered ? probe : nullptr;
                         }});
    }

    OvLifecycleManager manager;
    registerLifecycleListeners(manager, steps);

    // Every step ran, in order, the twice-listed monitor agent at both places.
    std::vector<OvString> allNames;
    std::vector<OvString> registeredNames;
    for (const Expected& e : kOrder) {
        allNames.push_back(e.service);
        if (e.registered)
            registeredNames.push_back(e.service);
    }
    // All 33 names are expected here, so the functions of unregistered steps must be called too; a
    // null result then adds no listener.
    EXPECT_EQ(allNames, obtained);
    EXPECT_EQ(registeredNames, namesOf(manager));
    ASSERT_EQ(22u, manager.getListenerCount());
    EXPECT_EQ(L"OvPlatformEventManager", manager.getListener(0)->getName());
    EXPECT_EQ(L"OvListenForConnections", manager.getListener(21)->getName());
    EXPECT_EQ(L"OvPlatformMonitorAgent", manager.getListener(6)->getName())
        << "the monitor agent joins at its second place, after the metric connection manager";

    ASSERT_EQ(0, manager.initialize());
    ASSERT_EQ(0, manager.start());
    // Initializing and starting wrote to the same list, so it is emptied to leave only what stop
    // causes.
    calls.clear();
    ASSERT_EQ(0, manager.stop());
    std::vector<OvString> expectedStops;
    for (auto it = registeredNames.rbegin(); it != registeredNames.rend(); ++it)
        expectedStops.push_back(L"stop " + *it);
    // Comparing the whole list also shows that stop makes no other recorded call, such as cleanup,
    // and stops each of the 22 listeners once.
    EXPECT_EQ(expectedStops, calls);
    EXPECT_EQ(L"stop OvListenForConnections", calls.front());
    EXPECT_EQ(L"stop OvPlatformEventManager", calls.back());
}

TEST(OvLifecycleRegistrationTest, AServerClosesItsConnectionsBeforeAnyServiceStops)
{
    // Registered last of all, after the order table, the early close of the
    // connections stops first: requests in flight end before the volumes go.
    const std::vector<OvLifecycleStep>& server = getServerSteps();
    // Calling back() on an empty vector is undefined, so an empty list has to end the test here.
    ASSERT_FALSE(server.empty());
    // The last place is the point of this check: listeners stop in reverse order of registration,
    // so a step added after OvStopServing would stop before the connections are closed.
    EXPECT_EQ(OvString(L"OvStopServing"), server.back().service);
    EXPECT_TRUE(server.back().registered);
    for (const OvLifecycleStep& step : getLifecycleOrder())
        EXPECT_NE(OvString(L"OvStopServing"), step.service) << "clients close their connections with the manager";
}
