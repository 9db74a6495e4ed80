// The file syncer: watches the local datastore for file groups with a
// version whose content must go up or come down and hands them to the sync
// manager's file transfers (upload queue, download requests). Started by its
// sync set once the record syncers have finished their initial passes.
#pragma once

#include <cstdint>
#include <memory>

#include "OvVolumeSyncer.h"

class OvDatastoreObject;
class OvRecord;

class OvFileSyncer : public OvVolumeSyncer {
public:
    static constexpr uint32_t kNotifyMask = 263;

    explicit OvFileSyncer(OvSyncSet& set);
    ~OvFileSyncer() override;

    void start() override;
    void handleFileGroup(std::unique_ptr<OvDatastoreObject> group);
    // The group disappeared or stopped matching.
    void dropFileGroup(const OvDatastoreObject& group);

    // What a file group asks for, by the file records' upload and download
    // query tests: only a clean or deleted group, only its "global_map"
    // versions, and uploads only within quota.
    static void classify(const OvRecord& group, bool& needsUpload, bool& needsDownload);
};
