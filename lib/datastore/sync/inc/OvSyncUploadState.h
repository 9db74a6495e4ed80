// The upload side of the sync manager: buffered versions, the priority
// queue, the active uploads, retries, fatal and completed keys, hashes
// computed ahead and storage I/O errors. Every map is keyed by the upload key
// (OvFileGroup::makeFileInfoPath). Guarded by the manager lock, except the
// hash map, which the hash lock guards (taken after the manager lock, or
// alone by the hashing thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvCountdown.h"
#include "OvFileHash.h"
#include "OvFileInfo.h"
#include "OvString.h"
#include "OvTurnQueue.h"

struct OvSyncUploadState {
    // Every version waiting for, or in, upload.
    std::map<OvString, std::unique_ptr<OvFileInfo>> finfoUploadMap;
    // Served from the highest priority down; within one, the folders the
    // versions' groups lie in take turns, first in first out within a
    // folder, so that a change alone is not held behind a whole tree. A
    // queue may hold keys that left the live set; they are dropped when a
    // walk meets them.
    std::map<uint32_t, OvTurnQueue<OvString>> priorityQueue;
    // The folder each queued or buffered version's group lies in (its turn
    // in the queue); empty when unknown.
    std::map<OvString, OvString> sources;
    // The queued entries still wanted: (key, priority).
    std::set<std::pair<OvString, uint32_t>> liveEntries;

    // The uploads under way, by key: the priority each was started at, when
    // it started, and the lane (upload channel) that carries it. At most one
    // per lane, and never two of one file group, so that the versions of a
    // group reach the service in the order they were queued.
    struct Active {
        uint32_t priority = 0;
        int64_t startMs = 0;
        int lane = 0;
    };
    std::map<OvString, Active> active;

    std::map<OvString, int> retries;
    std::set<OvString> fatals;
    std::set<OvString> completed;

    ACE_Recursive_Thread_Mutex hashLock;
    // Null value: hashing failed; the upload goes without a hash.
    std::map<OvString, std::unique_ptr<OvFileHash>> hashes;
    OvCountdown pendingHashes{0};
    // The queue found its front waiting for a hash: service it again once
    // the outstanding hashes are done (hash lock).
    bool serviceWhenHashed = false;

    // Storage key → connection I/O errors reported while sending it.
    std::map<OvString, int> ioErrors;

    // The delay of the last retry scheduled, in seconds (for the status
    // dump and inspection).
    int lastRetryDelay = 0;

    bool isActive() const { return !active.empty(); }
    OvString sourceOf(const OvString& key) const
    {
        auto found = sources.find(key);
        return found != sources.end() ? found->second : OvString();
    }
    // The version leaves the upload map and the queue's turns.
    void forget(const OvString& key)
    {
        finfoUploadMap.erase(key);
        sources.erase(key);
    }
    bool isActive(const OvString& key) const { return active.count(key) != 0; }
};
