// Folders handed away from the engine (newly excluded, or taken over by
// another component), each with the time it was registered: an event inside
// such a folder that happened before the registration and still waits in the
// consolidator is dropped when it leaves. Lives in the consolidator and is
// used only under its mutex.
#pragma once

#include <cstdint>
#include <map>

#include "OvString.h"

class OvAuditDump;
struct OvFsEvent;

class OvFsTempFilter {
public:
    // Registrations in one millisecond each keep their folder: a root's new
    // exclusions arrive together, and every one of them must filter.
    void add(int64_t time, const OvString& folder) { m_folders.emplace(time, folder); }
    // True when nothing is left of event once the parts inside folders
    // registered after it are removed. Erases the newest entries older than
    // the event, since no event still waiting can be older than they are.
    bool match(OvFsEvent& event);
    // Element "tempfilter" with a "dir" child per entry; nothing while empty.
    void dump(OvAuditDump& dump) const;
    size_t size() const { return m_folders.size(); }

private:
    std::multimap<int64_t, OvString> m_folders;  // by registration time
};
