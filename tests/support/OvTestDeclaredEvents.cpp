#include "OvTestDeclaredEvents.h"

#include <chrono>
#include <cstdint>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "OvFileNameHandler.h"
#include "OvFsEvent.h"
#include "OvFsEventFilter.h"
#include "OvFsEventFilterLocator.h"
#include "OvFsEventListener.h"
#include "OvFsExpectedEvents.h"
#include "OvFsMonitorThread.h"
#include "OvPlatformChangeMonitor.h"
#include "OvThreadTaskManager.h"

namespace {

constexpr auto kDeclaredEventsWait = std::chrono::seconds(20);
const char* const kMarkerPrefix = "ovtest-marker-";

OvString declaredEventsUpper(const std::string& native)
{
    OvString path = ovFromOsString(native);
    OvFileNameHandler::toUpperCase(path);
    return path;
}

} // namespace

// The monitored volume between the monitor and the consolidator: full paths,
// then the event filter. Called on the monitor's read lane.
class OvTestDeclaredEvents::Volume : public OvFsEventListener {
public:
    Volume(const OvString& key, OvFsEventFilter& filter) : m_key(key), m_filter(filter) {}

    void handleFsEvent(OvFsEvent* event) override
    {
        std::unique_ptr<OvFsEvent> owned(event);
        if (owned->hasSrc())
            owned->src = m_key + owned->src;
        if (owned->hasDst())
            owned->dst = m_key + owned->dst;
        const std::string text = ovToOsString(owned->describe());
        const bool expected = m_filter.isExpected(*owned);
        std::lock_guard<std::mutex> guard(m_lock);
        m_reported.push_back(text);
        if (!expected)
            m_passed.push_back(ovToOsString(owned->describe()));
        m_changed.notify_all();
    }
    void onOverflow(const OvString& volumeKey) override
    {
        const std::string text = "overflow " + ovToOsString(volumeKey);
        std::lock_guard<std::mutex> guard(m_lock);
        m_reported.push_back(text);
        m_passed.push_back(text);
        m_changed.notify_all();
    }

    bool waitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kDeclaredEventsWait, [&] {
            for (const std::string& reported : m_reported) {
                if (reported == text)
                    return true;
            }
            return false;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reported.clear();
        m_passed.clear();
    }
    // What arrived since clear(), the markers' events left out.
    void take(Outcome& out, const std::string& markerText)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const std::string& text : m_reported) {
            if (text.find(markerText) == std::string::npos)
                out.reported.push_back(text);
        }
        for (const std::string& text : m_passed) {
            if (text.find(markerText) == std::string::npos)
                out.passed.push_back(text);
        }
    }

private:
    const OvString m_key;
    OvFsEventFilter& m_filter;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_reported;
    std::vector<std::string> m_passed;
};

// The watcher as the registration functions see it: one monitored volume,
// whose only synced folder is the watched one.
class OvTestDeclaredEvents::Volumes : public OvFsEventFilterLocator {
public:
    Volumes(const std::string& volumeKey, const std::string& root, OvFsEventFilter& filter)
        : m_key(declaredEventsUpper(volumeKey)), m_root(declaredEventsUpper(root + "/")), m_filter(filter)
    {
    }

    OvFsEventFilter* getEventFilter(const OvString& path) override
    {
        return upper(path).compare(0, m_key.size(), m_key) == 0 ? &m_filter : nullptr;
    }
    bool isExcludedPath(const OvString& path) override { return upper(path).compare(0, m_root.size(), m_root) != 0; }

private:
    static OvString upper(OvString path)
    {
        OvFileNameHandler::toUpperCase(path);
        return path;
    }

    const OvString m_key;
    const OvString m_root;
    OvFsEventFilter& m_filter;
};

OvTestDeclaredEvents::OvTestDeclaredEvents()
{
    OvThreadTaskManager::instance()->start();
    m_root = m_temp.file("watched");
    if (::mkdir(m_root.c_str(), 0700) != 0)
        return;
    const std::string key = ovplatform::ChangeMonitor::volumeKeyOf(m_root);
    if (key.empty())
        return;
    m_filter = std::make_unique<OvFsEventFilter>();
    m_volumes = std::make_unique<Volumes>(key, m_root, *m_filter);
    // The volume's prefix is upper-cased like every path the engine keeps.
    m_volume = std::make_unique<Volume>(declaredEventsUpper(key), *m_filter);
    m_monitor = std::make_unique<OvFsMonitorThread>(m_volume.get());
    m_monitor->setReadHook([this] { return gate(); });
    m_ready = m_monitor->start(ovFromOsString(key)) == OvFsMonitorThread::kStatusOk
              && m_monitor->addFolder(ovFromOsString(m_root)) == OvFsMonitorThread::kStatusOk && passMarker();
}

OvTestDeclaredEvents::~OvTestDeclaredEvents()
{
    releaseReader();
    if (m_monitor)
        m_monitor->stop();
    m_monitor.reset();
    m_volume.reset();
    m_volumes.reset();
    m_filter.reset();
    OvThreadTaskManager::instance()->stop();
}

std::string OvTestDeclaredEvents::path(const std::string& below) const
{
    return m_root + "/" + below;
}

std::string OvTestDeclaredEvents::eventPath(const std::string& below) const
{
    return "\"" + ovToOsString(declaredEventsUpper(path(below))) + "\"";
}

int OvTestDeclaredEvents::gate()
{
    std::unique_lock<std::mutex> guard(m_gateLock);
    if (m_gateClosed) {
        m_readerParked = true;
        m_gateChanged.notify_all();
        m_gateChanged.wait(guard, [&] { return !m_gateClosed; });
        m_readerParked = false;
    }
    return -1;
}

void OvTestDeclaredEvents::holdReader()
{
    {
        std::lock_guard<std::mutex> guard(m_gateLock);
        m_gateClosed = true;
    }
    // The reader comes back to the gate after its next read; a marker makes
    // sure there is one. Its add may well wait behind the gate.
    const std::string marker = path(kMarkerPrefix + std::to_string(++m_markers));
    if (::mkdir(marker.c_str(), 0700) != 0)
        ADD_FAILURE() << "cannot make " << marker;
    std::unique_lock<std::mutex> guard(m_gateLock);
    if (!m_gateChanged.wait_for(guard, kDeclaredEventsWait, [&] { return m_readerParked; }))
        ADD_FAILURE() << "the change monitor's reader never came back to wait for changes";
}

void OvTestDeclaredEvents::releaseReader()
{
    std::lock_guard<std::mutex> guard(m_gateLock);
    m_gateClosed = false;
    m_gateChanged.notify_all();
}

bool OvTestDeclaredEvents::passMarker()
{
    const std::string name = kMarkerPrefix + std::to_string(++m_markers);
    if (::mkdir(path(name).c_str(), 0700) != 0)
        return false;
    return m_volume->waitFor("add " + eventPath(name));
}

void OvTestDeclaredEvents::expectDeclared(const ovplatform::DeclaredChanges& declared)
{
    // Each raw change as the engine announces it: an add, the delete of a
    // source (a rename's old name), a rename's new name as an add, and an edit
    // of the content (what a mode or time change is reported as). A path
    // outside the watched folder is left out, as the engine's registrations
    // leave out what no root syncs.
    for (const ovplatform::DeclaredChange& change : declared) {
        const OvString path = ovFromOsString(change.path);
        switch (change.action) {
        case ovplatform::kChangeAdded:
        case ovplatform::kChangeRenamedNew: expectAddEvent(*m_volumes, path); break;
        case ovplatform::kChangeRemoved:
        case ovplatform::kChangeRenamedOld: expectDeleteEvent(*m_volumes, path); break;
        case ovplatform::kChangeModified: expectEditEvent(*m_volumes, path); break;
        default: ADD_FAILURE() << "declared action " << change.action << " for " << change.path; break;
        }
    }
}

OvTestDeclaredEvents::Outcome OvTestDeclaredEvents::run(const Operation& operation)
{
    Outcome out;
    if (!m_ready) {
        ADD_FAILURE() << "the change monitor does not watch " << m_root;
        return out;
    }
    // What happened before (the test's own preparation) is delivered first.
    if (!passMarker())
        ADD_FAILURE() << "a marker made before the operation was never reported";
    m_volume->clear();
    holdReader();
    ovplatform::DeclaredChanges declared;
    out.succeeded = operation(declared);
    out.declared = declared.size();
    expectDeclared(declared);
    releaseReader();
    if (!passMarker())
        ADD_FAILURE() << "a marker made after the operation was never reported";
    m_volume->take(out, ovToOsString(declaredEventsUpper(kMarkerPrefix)));
    out.expectationsLeft = m_filter->size();
    return out;
}
