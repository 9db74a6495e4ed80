// Checks that an operation's declared changes are exactly what the change
// monitor reports for it. A temporary folder is watched by the real monitor,
// and its events take the monitored volume's way: full upper-cased paths,
// then a real event filter, whose leftovers are what the consolidator would
// get. run() holds the monitor's reader while the operation runs, registers
// what the operation declared through the registration functions, as the
// engine registers before it acts (a path outside the watched folder, on
// any file system, counts as one no root syncs), lets the reader go and
// waits for a marker folder's add, after which every change the operation
// made has been delivered. An exact declaration leaves no expectation and
// nothing for the consolidator.
//
// Starts and stops the shared thread task manager, which the monitor's read
// lane runs on: nothing else in the test may. Operations that write content
// must land it by rename, so that what they declare is exact.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OvPlatformFile.h"
#include "OvString.h"
#include "OvTempDir.h"

class OvFsEventFilter;
class OvFsMonitorThread;

class OvTestDeclaredEvents {
public:
    struct Outcome {
        bool succeeded = false;            // what the operation returned
        size_t declared = 0;               // how many changes it declared
        std::vector<std::string> reported; // every event the monitor delivered, as describe texts
        std::vector<std::string> passed;   // those the filter let through
        size_t expectationsLeft = 0;       // registrations no event consumed
    };
    // Does its work and adds the changes it declares; false when it failed.
    using Operation = std::function<bool(ovplatform::DeclaredChanges& declared)>;

    OvTestDeclaredEvents();
    ~OvTestDeclaredEvents();
    OvTestDeclaredEvents(const OvTestDeclaredEvents&) = delete;
    OvTestDeclaredEvents& operator=(const OvTestDeclaredEvents&) = delete;

    // The monitor watches the folder; false when it could not start.
    bool ready() const { return m_ready; }
    // A path below the watched folder, in native form.
    std::string path(const std::string& below) const;
    // A path as the events name it: full, upper-cased, quoted.
    std::string eventPath(const std::string& below) const;

    Outcome run(const Operation& operation);

private:
    class Volume;
    class Volumes;

    void holdReader();
    void releaseReader();
    int gate();
    // Makes a marker folder and waits until its add was delivered.
    bool passMarker();
    void expectDeclared(const ovplatform::DeclaredChanges& declared);

    OvTempDir m_temp;
    std::string m_root;
    bool m_ready = false;
    int m_markers = 0;
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    bool m_gateClosed = false;
    bool m_readerParked = false;
    std::unique_ptr<OvFsEventFilter> m_filter;
    std::unique_ptr<Volume> m_volume;
    std::unique_ptr<Volumes> m_volumes;
    std::unique_ptr<OvFsMonitorThread> m_monitor;
};
