/*
 * Makes sure that an account's recycle-bin and web records exist in the datastore. Both entry
 * points lead to writeMissing, which walks the list from accountPseudoComputers, looks up each
 * path and saves what is absent. A failed lookup or save throws and leaves the account out of
 * m_complete, so a later call goes through the list again and finds whatever was already saved.
 */
#include "OvAccountFoldersBootstrap.h"

#include <memory>

#include "OvDatastoreAuthHandler.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFolder.h"
#include "OvLog.h"
#include "OvRootFolder.h"
#include "OvString.h"
#include "OvUser.h"
#include "OvWorkspace.h"

OvLogger* OvAccountFoldersBootstrap::s_plog = ovGetLogger(L"ovserver.account_folders");
const wchar_t* const OvAccountFoldersBootstrap::kName = L"workspaces";
const wchar_t* const OvAccountFoldersBootstrap::kRecycleBinWorkspaceName = L"Recycle Bin";
const wchar_t* const OvAccountFoldersBootstrap::kRecycleBinFolderName = L"Deleted Files";
const wchar_t* const OvAccountFoldersBootstrap::kWebWorkspaceName = L"Web";
const wchar_t* const OvAccountFoldersBootstrap::kWebRootFolderName = L"Deepstore";

namespace {

// One workspace and the root folder that belongs to it, with the ids and names under which they
// are stored.
struct AccountPseudoComputer {
    OvDsId workspace;
    const wchar_t* workspaceName;
    OvDsId folder;
    const wchar_t* folderName;
    uint32_t folderType;
};

std::vector<AccountPseudoComputer> accountPseudoComputers(int32_t userId)
{
    using Step = OvAccountFoldersBootstrap;
    std::vector<AccountPseudoComputer> computers = {
        {OvDsId(), Step::kRecycleBinWorkspaceName, OvDsId(), Step::kRecycleBinFolderName, OvFolder::kRecycleBinFolder},
        {OvDsId(), Step::kWebWorkspaceName, OvDsId(), Step::kWebRootFolderName, OvFolder::kWebRootFolder}};
    const OvDsIdManager& ids = OvDsIdManager::instance();
    // The ids are filled in by position, so entry 0 must remain the recycle bin and entry 1 the
    // web pair.
    ids.getRecycleBinWorkspaceDsId(userId, computers[0].workspace);
    ids.getRecycleBinFolderDsId(userId, computers[0].folder);
    ids.getWebWorkspaceDsId(userId, computers[1].workspace);
    ids.getWebRootFolderDsId(userId, computers[1].folder);
    return computers;
}

// A record at path, live or removed: a removal stays the owner's (the store
// keeps a removed record's path from being written again).
bool accountRecordStored(OvDatastoreSession& session, const OvDsId& path)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = session.getObject(object, path);
    // Status 0 with an object means stored and status 1 means absent. Anything else, including 0
    // without an object, throws: answering "absent" after a failed read would lead the caller to
    // write a record that may exist.
    if (status == 0 && object) {
        if (object->isDeleted())
            OV_LOG(OvAccountFoldersBootstrap::s_plog, 6, path << L" was removed; it stays removed");
        return true;
    }
    if (status == 1)
        return false;
    OV_LOG(OvAccountFoldersBootstrap::s_plog, 5, L"cannot read " << path << L": status " << status);
    OV_THROW_L(OvAccountFoldersBootstrap::s_plog, OvDatastoreException(L"account folder lookup failed"));
}

void saveAccountRecord(OvDatastoreSession& session, OvDatastoreObject& object)
{
    const int32_t status = session.saveObject(object, 0);
    // Throwing here stops writeMissing before it can save a folder whose workspace failed.
    if (status != 0) {
        OV_LOG(OvAccountFoldersBootstrap::s_plog, 5, L"cannot save " << object.getPath() << L": status " << status);
        OV_THROW_L(OvAccountFoldersBootstrap::s_plog, OvDatastoreException(L"account folder save failed"));
    }
    OV_LOG(OvAccountFoldersBootstrap::s_plog, 6, L"made " << object.getPath() << L" \"" << object.getDn() << L"\"");
}

} // namespace

void OvAccountFoldersBootstrap::bootstrap(OvUser& user)
{
    // The session is fetched before m_complete is consulted, so the authentication handler must be
    // running even for an account already done.
    writeMissing(OvDatastoreAuthHandler::instance().session(), user.getUserId());
}

void OvAccountFoldersBootstrap::repair(OvUser& user)
{
    // The same work as for a new user, because writeMissing skips what is already stored.
    writeMissing(OvDatastoreAuthHandler::instance().session(), user.getUserId());
}

void OvAccountFoldersBootstrap::addRecordPaths(int32_t userId, std::vector<OvDsId>& paths) const
{
    // Uses the same list as writeMissing, so the paths reported match those written. They are
    // appended, workspace before folder, and no lock is needed since no member is touched.
    for (const AccountPseudoComputer& computer : accountPseudoComputers(userId)) {
        paths.push_back(computer.workspace);
        paths.push_back(computer.folder);
    }
}

void OvAccountFoldersBootstrap::writeMissing(OvDatastoreSession& session, int32_t userId)
{
    // Held across the datastore calls too, so first logins of different accounts also wait for one
    // another.
    std::lock_guard<std::mutex> guard(m_lock);
    // Once an account is complete, later logins in this process cost no datastore lookup.
    if (m_complete.count(userId) != 0)
        return;
    for (const AccountPseudoComputer& computer : accountPseudoComputers(userId)) {
        // The workspace first: a folder is never stored naming a workspace
        // that is not there.
        if (!accountRecordStored(session, computer.workspace)) {
            OvWorkspace workspace;
            workspace.setPath(computer.workspace);
            workspace.setDn(computer.workspaceName);
            saveAccountRecord(session, workspace);
        }
        // Checked apart from the workspace, so a run that failed between the two saves is
        // completed by the next one.
        if (!accountRecordStored(session, computer.folder)) {
            OvRootFolder folder;
            folder.setPath(computer.folder);
            folder.setDn(computer.folderName);
            folder.setFolderType(computer.folderType);
            // A member of its workspace with no local directory: no computer
            // synchronises it.
            folder.addToWorkspace(computer.workspace, OvString());
            saveAccountRecord(session, folder);
        }
    }
    // Reached when no step threw; an insertion any earlier would hide a half-written account until
    // the process restarts.
    m_complete.insert(userId);
}
