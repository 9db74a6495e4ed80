// Implemented by the embedding program: told when a mandatory update was
// found and checked. Called on the update manager's thread, never on the
// notification thread. Not owned by the core.
#pragma once

namespace OV {

class OvUpdateHandler {
public:
    virtual ~OvUpdateHandler() = default;
    // A checked installer of version ("major.minor.revision") is ready;
    // forced after the user delayed it three times. True: the program asks
    // the user and answers later, from any thread, through the client's
    // update prompt result; false: install now without asking.
    virtual bool updateRequired(const wchar_t* version, bool forced) = 0;
    // The installer could not be started.
    virtual void handleUpdateError() = 0;
    virtual void showInstallationDialog() = 0;
    virtual void closeInstallationDialog() = 0;
};

} // namespace OV
