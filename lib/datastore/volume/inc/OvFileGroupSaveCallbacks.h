// The save callbacks of file groups on a local volume: pruning old versions,
// keeping pruned versions from coming back, localizing versions the server
// pruned and refusing a client group with two heads of one volume; and the
// standard set a configured volume gets (the server rules on a server
// volume, the client rules elsewhere). Called on the saving thread.
#pragma once

#include <memory>

#include "OvFileGroup.h"
#include "OvFileGroupCallbacks.h"
#include "OvPostConflictResolutionCallback.h"
#include "OvPreConflictResolutionCallback.h"
#include "OvPruneCheck.h"

class OvLocalVolume;

class OvPruningCallback : public OvPostConflictResolutionCallback {
public:
    // scheduleDeletions: save a removal request for each pruned version's
    // content (on the server task group); keepHistory: keep the pruned
    // versions in the group's prune history.
    OvPruningCallback(std::unique_ptr<OvPruneCheckFactory> factory, OvPrunedVersionsSpec spec, bool scheduleDeletions,
                      bool keepHistory)
        : m_factory(std::move(factory)), m_spec(spec), m_scheduleDeletions(scheduleDeletions),
          m_keepHistory(keepHistory)
    {
    }
    bool run(OvRecord& record, OvVolume& volume, const OvAuthToken& token, OvTaskGroup* serverTasks) override;

private:
    std::unique_ptr<OvPruneCheckFactory> m_factory;
    OvPrunedVersionsSpec m_spec;
    bool m_scheduleDeletions;
    bool m_keepHistory;
};

class OvFileFilterCallback : public OvPreConflictResolutionCallback {
public:
    explicit OvFileFilterCallback(OvPrunedVersionsSpec spec) : m_spec(spec) {}
    void run(OvRecord& incoming, const OvRecord& stored) override;

private:
    OvPrunedVersionsSpec m_spec;
};

class OvLocalizeFilesCallback : public OvPostConflictResolutionCallback {
public:
    bool run(OvRecord& record, OvVolume& volume, const OvAuthToken& token, OvTaskGroup* serverTasks) override;
};

// Throws OvDatastoreException "Validation failed for file group @ <path>",
// which fails the save.
class OvClientFileGroupVerificationCallback : public OvPostConflictResolutionCallback {
public:
    bool run(OvRecord& record, OvVolume& volume, const OvAuthToken& token, OvTaskGroup* serverTasks) override;
};

class OvStandardFileGroupCallbacks : public OvFileGroupCallbacks {
public:
    static OvStandardFileGroupCallbacks& instance();
    void addCallbacks(OvLocalVolume& volume, bool server) override;
    // The client's own volume: client pruning, localizing and validation
    // after the merge, the client filter before it.
    static void addClientCallbacks(OvLocalVolume& volume);
};

// Saves a request to delete the stored content of a pruned version, in the
// working path of the group's bucket, kept off other computers (flags 12).
// Failures are logged.
void ovSaveFileDeletionRequest(OvVolume& volume, const OvAuthToken& token, const OvDsId& group, const OvString& key,
                               const OvString& storageKey);
