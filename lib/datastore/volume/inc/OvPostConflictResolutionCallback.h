// A step a local volume runs on every saved record of one object type after
// the incoming version has been merged with the stored one (pruning old file
// versions, localising files, checking a file group). Registered on the volume
// with OvLocalVolume::addSaveCallback and owned by it; called on the saving
// thread while the save holds its bucket, so it must not save into the same
// volume.
#pragma once

class OvAuthToken;
class OvRecord;
class OvTaskGroup;
class OvVolume;

class OvPostConflictResolutionCallback {
public:
    virtual ~OvPostConflictResolutionCallback() = default;
    // record: a copy of the merged record, which the callback may change.
    // serverTasks: the volume's server task group (null on a client volume).
    // True when it changed the record; the volume then merges the copy back.
    virtual bool run(OvRecord& record, OvVolume& volume, const OvAuthToken& token, OvTaskGroup* serverTasks) = 0;
};
