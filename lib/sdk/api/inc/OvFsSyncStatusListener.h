// Follows the stop of one root folder's sync: implemented by the program and
// handed to OvFsSyncModule::stopSyncingRoot. Called through the module's
// notification policy.
#pragma once

namespace OV {

class OvFsSyncStatusEvent;

class OvFsSyncStatusListener {
public:
    virtual ~OvFsSyncStatusListener() = default;
    // The datastore path of the root folder followed (the text given to
    // stopSyncingRoot), owned by the listener.
    virtual const wchar_t* getRootPath() = 0;
    // The event lives only for the call; copy what is kept.
    virtual void statusChanged(const OvFsSyncStatusEvent* event) = 0;
};

} // namespace OV
