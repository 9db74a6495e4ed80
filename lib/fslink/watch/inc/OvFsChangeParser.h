// Turns the change monitor's records (ovplatform::ChangeRecord: action, a
// UTF-8 name relative to the volume key) into events: names upper-cased,
// excluded and unsyncable names dropped, a rename's two records joined.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>

struct OvFsEvent;

// The names that cannot be synchronised (not valid UTF-8, or holding '\')
// already warned about, so that each is warned about once. Bounded: a flood
// of bad names empties it, and later ones are then warned about again.
class OvFsUnsyncableNames {
public:
    static constexpr size_t kMaxNames = 1024;
    // True the first time name is seen (since the set was last emptied).
    bool firstSighting(const std::string& name);

private:
    std::mutex m_lock;
    std::set<std::string> m_names;
};

// The records of one area not yet parsed. warned: where bad names are
// remembered; null warns about every sighting.
struct OvFsChangeCursor {
    const char* at;
    size_t remaining;
    OvFsUnsyncableNames* warned = nullptr;
};

enum OvFsParseStatus {
    kFsParseReady = 0,    // the event is complete
    kFsParseSkipped = 2,  // the record named nothing to report
    kFsParseError = 5,    // the record was dropped (logged)
};

// Parses the record at cursor into event and advances the cursor. A record
// cut short by the end of the area, or an offset past it, drops the rest of
// the area (remaining becomes 0) and nothing is read beyond it.
int parseDirectoryChange(OvFsChangeCursor& cursor, OvFsEvent& event);
