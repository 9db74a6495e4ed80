// Implemented by the embedding program: told the outcome of one file request,
// on a worker thread of the core (not the notification policy's): a program
// with a GUI hands the outcome to its own thread. Not owned by the core.
#pragma once

namespace OV {

class OvFileGroup;
class OvFileInfo;

class OvFileRequestListener {
public:
    enum OvRequestError {
        // The file could not be fetched, or not copied to the target.
        OV_REQUEST_FAILED = 2,
    };

    virtual ~OvFileRequestListener();
    // The file and version are valid only during the call; localPath is the
    // target, or the cached file itself when the request named no target.
    virtual void requestComplete(OvFileGroup* file, OvFileInfo* version, const wchar_t* localPath) = 0;
    // Does nothing unless the program overrides it.
    virtual void handleError(int code);
};

} // namespace OV
