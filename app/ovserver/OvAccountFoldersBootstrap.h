// The new-user step "workspaces": the account's two service-side
// pseudo-computers and their folders, at the well-known datastore ids every
// client computes for them: the recycle-bin workspace with the recycle-bin
// folder (where deleted files go, shown as "Deleted Files"), and the web
// workspace with the web root folder (the Deepstore). Written when the user is
// created and, for an account made before this step existed, at its first
// login to this process. The service's host registers it before the services
// start and keeps it for the life of the process; it writes through the
// datastore authentication handler's session, so it runs only while that
// handler does. Called on the creating and the authenticating threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "OvDsId.h"
#include "OvUserBootstrap.h"

class OvDatastoreSession;
class OvLogger;

class OvAccountFoldersBootstrap : public OvUserBootstrap {
public:
    // The registration name; it sorts after the core's steps.
    static const wchar_t* const kName;
    static const wchar_t* const kRecycleBinWorkspaceName;
    static const wchar_t* const kRecycleBinFolderName;
    static const wchar_t* const kWebWorkspaceName;
    static const wchar_t* const kWebRootFolderName;

    void bootstrap(OvUser& user) override;
    void repair(OvUser& user) override;
    void addRecordPaths(int32_t userId, std::vector<OvDsId>& paths) const override;

    static OvLogger* s_plog;

private:
    // Writes the records of the user that are not stored yet, workspaces
    // before their folders; the first failed save throws
    // OvDatastoreException. Holds m_lock: two first logins of one account
    // write one set of records.
    void writeMissing(OvDatastoreSession& session, int32_t userId);

    std::mutex m_lock;
    // Accounts whose records this process has found or written.
    std::set<int32_t> m_complete;
};
