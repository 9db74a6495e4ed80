// The service's stored file content that goes with the versions that held
// it: a removed file group's, and the versions pruned from a group's
// history. Only content in the owner's own storage goes, never content that
// another group still has to copy or that a version still in the group
// uses; the files are removed on the server task group, and only once the
// change that dropped their versions has committed.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "OvRecord.h"
#include "OvString.h"

class OvTaskGroup;

class OvStoredContentRemoval {
public:
    // bucket: the owner's, whose storage alone the removal may touch.
    explicit OvStoredContentRemoval(int32_t bucket) : m_bucket(bucket) {}

    // Whether the group at a copy destination still waits for the content
    // of the version (by its key).
    using DestinationWaits = std::function<bool(const OvString& destination, const OvString& key)>;

    // A version that no longer exists: its stored file goes unless it is
    // still needed (see above). A copy destination not yet served keeps the
    // content; with waits, only while that destination still waits for it.
    void addVersion(const OvString& key, const OvRecord& version, const DestinationWaits& waits = nullptr);
    // A storage key that a version kept in the group still uses.
    void keep(const OvString& storageKey) { m_needed.insert(storageKey); }
    bool empty() const;

    // Queues the removal of the files on tasks (nothing without tasks);
    // group names them in the log.
    void queue(OvTaskGroup* tasks, const OvString& group) const;

private:
    int32_t m_bucket;
    std::vector<OvString> m_keys;
    std::set<OvString> m_needed;
    // Versions whose content stays for another owner or another group.
    size_t m_kept = 0;
};
