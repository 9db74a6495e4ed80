// A step a local volume runs before it merges an incoming version of a record
// of one object type into the stored one (for example dropping file versions
// the volume does not keep). Registered with OvLocalVolume::addFilterCallback
// and owned by the volume; called on the saving thread while the save holds
// its bucket.
#pragma once

class OvRecord;

class OvPreConflictResolutionCallback {
public:
    virtual ~OvPreConflictResolutionCallback() = default;
    // incoming may be changed before the merge; stored is the stored record
    // the merge goes into.
    virtual void run(OvRecord& incoming, const OvRecord& stored) = 0;
};
