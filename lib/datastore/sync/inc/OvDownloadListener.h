// Where the file channel reports how each download ended: the file cache
// manager implements it and installs itself; without one the channel logs
// the outcome and the saved version is the result. Called on the channel's
// task threads and, for failures, on its connection's thread; an
// implementation takes the groups over.
#pragma once

#include <memory>

#include "OvPath.h"
#include "OvString.h"

class OvFileGroup;
class OvFileInfo;

class OvDownloadListener {
public:
    virtual ~OvDownloadListener() = default;

    // The version's bytes are all in its storage file and match its hash.
    virtual void notifyDownloadComplete(std::unique_ptr<OvFileGroup> group, const OvString& fileKey) = 0;
    // fatal: asking again will not help (refused, or the bytes were wrong).
    virtual void notifyDownloadFailed(std::unique_ptr<OvFileGroup> group, const OvString& fileKey, bool fatal) = 0;
    // The channel went away during the transfer; the bytes received so far
    // are kept and recorded, so the next request resumes after them.
    virtual void notifyDownloadFailed(const OvPath& groupPath, const OvString& fileKey) = 0;
    // The version left its group while it was being fetched; info is the
    // version as the download recorded it.
    virtual void notifyDownloadVersionObsolete(std::unique_ptr<OvFileGroup> group, const OvString& fileKey,
                                               const OvFileInfo& info) = 0;

    // The installed listener (not owned), null when none. install returns
    // the one it replaces.
    static OvDownloadListener* get();
    static OvDownloadListener* install(OvDownloadListener* listener);
};
