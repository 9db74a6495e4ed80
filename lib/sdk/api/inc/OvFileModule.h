// Fetches stored file versions onto the local disk through the core's file
// cache, copies a file into another folder of the account, and gives the
// transfer rates the program shows. Created by the factory and started by the
// client with each session; the program deletes it after the client.
#pragma once

#include "OvModule.h"

namespace OV {

class OvFileGroup;
class OvFileInfo;
class OvFileRequestListener;
class OvFileTransferListener;
class OvFilesView;
class OvFolder;

class OvFileModule : public OvModule {
public:
    enum OvRequestRefusal {
        // The version is larger than the cache that would hold it.
        OV_REQUEST_TOO_LARGE = 0,
        // Any other refusal of the file cache.
        OV_REQUEST_REFUSED = 1,
    };

    // Starts fetching the version into the cache and, unless targetPath is
    // empty, copies it there (an existing target is kept when keepExisting is
    // true). True when the listener will hear the outcome, later and on a
    // worker thread of the core (requestComplete with the local path, or
    // handleError). False when an argument is missing or the same version is
    // already being fetched (status untouched), or when the cache refuses
    // (status set to one of OvRequestRefusal). The group, version, view and
    // listener are not owned; the listener must outlive the request.
    virtual bool requestFile(OvFileGroup* file, OvFileInfo* version, const wchar_t* targetPath, OvFilesView* view,
                             OvFileRequestListener* listener, bool keepExisting, int* status) = 0;
    // True when a pending request for that version was found and cancelled:
    // its listener hears nothing more.
    virtual bool cancelFileRequest(OvFileGroup* file, OvFileInfo* version) = 0;
    // A new, unsaved file group in folder holding a copy of the file's latest
    // version (when it is held here) or references to all its versions; the
    // caller owns and saves it. skipCache leaves the copy out of the cache.
    // Null on failure.
    virtual OvFileGroup* replicateFileGroup(OvFileGroup* file, OvFolder* folder, bool skipCache) = 0;
    // Told whenever the transfer status changes (not owned; null removes it).
    virtual void setTransferListener(OvFileTransferListener* listener) = 0;
    virtual int getRemainingUploadCount() = 0;
    // In KB/s.
    virtual unsigned int getUploadRate() = 0;
    // Owned by the core; valid until the next status change.
    virtual const wchar_t* getUploadRateText() = 0;
    virtual unsigned int getDownloadRate() = 0;
    virtual const wchar_t* getDownloadRateText() = 0;
};

} // namespace OV
