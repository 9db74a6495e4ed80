/*
 * Turns datastore queries into listener callbacks for views on folders, files, images, deleted
 * items, root folders, orphans and pending transfers. Each data object makes its view object
 * first, then registers queries and opens them, in the constructor or, for the folders and files
 * views, in open and openFolder. Objects that arrive go through handleChange, which sorts them by
 * dynamic_cast, wraps them and calls the listener; the folders and files views also report parent
 * and child changes through handleMembershipChange. Those two views feed themselves as well, since
 * a folder that arrives can start further queries. The listener may be null, so it is tested
 * before each use.
 */
#include "OvViewKinds.h"

#include <memory>
#include <utility>

#include "OvBoolOp.h"
#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvFileGroupImpl.h"
#include "OvFolder.h"
#include "OvFolderImpl.h"
#include "OvFolderListener.h"
#include "OvImg.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvMapOp.h"
#include "OvMemberOp.h"
#include "OvObjectType.h"
#include "OvObjectTypeOf.h"
#include "OvPhotoImpl.h"
#include "OvQuery.h"
#include "OvRecursiveChildSpec.h"
#include "OvRefVectorMembership.h"
#include "OvResultSet.h"
#include "OvRootFolder.h"
#include "OvTaskGroup.h"
#include "OvValue.h"
#include "OvViewImpls.h"
#include "OvViewTask.h"
#include "OvWorkspace.h"
#include "OvWorkspaceImpl.h"

namespace OVIMPL {

namespace {

// Shared by the orphanage and pending sync views, so the messages of both appear under this one
// logger name. The static is set on the first call, and C++ makes that safe when several threads
// come at once.
OvLogger* orphanLog()
{
    static OvLogger* const log = ovGetLogger(L"sdk.OvFoldersViewImpl");
    return log;
}

// The listener's fileChanged with the wrapper the object's kind calls for: a
// photo for images, a file group for the rest.
void reportFile(OV::OvFolderListener* listener, OvFileGroup* group, int change, OV::OvView* view)
{
    if (auto* image = dynamic_cast<OvImg*>(group)) {
        // The wrapper lives on the stack and is gone when the callback returns, so a listener must
        // not keep the pointer it is given. The same holds for the other wrappers made in these
        // handlers.
        OvPhotoImpl photo(image, false);
        listener->fileChanged(&photo, change, view);
        return;
    }
    OvFileGroupImpl file(group);
    listener->fileChanged(&file, change, view);
}

// folderChanged for folders, fileChanged for file groups; false when the
// object is neither.
bool reportFolderOrFile(OV::OvFolderListener* listener, OvDatastoreObject* object, int change, OV::OvView* view)
{
    if (auto* folder = dynamic_cast<::OvFolder*>(object)) {
        OvFolderImpl wrapper(folder);
        listener->folderChanged(&wrapper, change, view);
        return true;
    }
    if (auto* group = dynamic_cast<OvFileGroup*>(object)) {
        reportFile(listener, group, change, view);
        return true;
    }
    // The handlers that call this ignore the result, so an object of another kind simply goes
    // unreported.
    return false;
}

void reportWorkspace(OV::OvFolderListener* listener, ::OvWorkspace* workspace, int change, OV::OvView* view)
{
    OvWorkspaceImpl wrapper(workspace);
    listener->workspaceChanged(&wrapper, change, view);
}

// The query starts with an empty path; a caller that needs another one sets it afterwards, as
// imageQuery does. Ownership stays with the caller until the query is handed on.
std::unique_ptr<OvQuery> queryOn(OvDatastoreSession* session, const OvString& name)
{
    auto query = std::make_unique<OvQuery>(session, OvPath(), 0);
    query->setName(name);
    return query;
}

// Adds one spec and leaves those already there, so a caller can ask for several types under the
// same folder by calling it once for each type. The default limit of -1 is the value the deleted
// files view uses when it wants all items.
void addChildSpec(OvQuery& query, const OvObjectType& type, const OvDsId& folder, int32_t limit = -1)
{
    query.addTestSpec(type, nullptr, ::OvFolder::createChildSpec(folder), "", true, limit, 0);
}

} // namespace

// --- workspaces: OvWorkspacesViewData.cpp

// --- folders

OvFoldersViewData::OvFoldersViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module,
                                     OvSessionImpl* session)
    : OvViewData(listener, module, session), m_view(std::make_unique<OvFoldersViewImpl>(this))
{
    foldersViewGroup();
}

OvFoldersViewData::~OvFoldersViewData()
{
    // Must happen in the destructor body: m_view is destroyed right after it, and a change
    // delivered later would hand the listener a dead view. The other destructors here close their
    // queries for the same reason.
    closeAll();
}

OV::OvView* OvFoldersViewData::getView()
{
    return m_view.get();
}

// Sets up a lasting query for folders and a one-time query for root folders. The roots that arrive
// are what starts the loading: handleChange counts a root as visible and asks for its children. An
// empty path takes in folders and roots of every workspace, while a given path narrows both
// queries to what lies under it.
void OvFoldersViewData::open(const OvPath& path)
{
    auto folders = newQuery(L"Recursive Folders Query");
    auto roots = newQuery(L"FoldersView Root Folders");
    if (path.isEmpty()) {
        folders->addTypeTestSpec(ovObjectTypeOf<::OvFolder>(), nullptr, -1, 0);
        roots->addTypeTestSpec(ovObjectTypeOf<OvRootFolder>(), nullptr, -1, 0);
    } else {
        {
            // The opened path counts as expanded from the start, before any query runs, so that
            // handleChange already treats its direct children as visible. It also makes a later
            // expand of the same path do nothing.
            std::lock_guard<std::mutex> guard(m_expandedLock);
            m_expanded.insert(path);
        }
        // The path may name a folder or a workspace and is not checked for which. The recursive
        // spec takes the folders below it, the next one matches the workspace with exactly this
        // path, and the roots query finds the root folders held in that workspace's vector.
        folders->addTestSpec(ovObjectTypeOf<::OvFolder>(), nullptr,
                             std::make_unique<OvRecursiveChildSpec>(OvDsId(path)), "", true, -1, 0);
        folders->addTestSpec(ovObjectTypeOf<::OvWorkspace>(),
                             std::make_unique<OvEqualOp>("p", OvValue(OvDsId(path)), false), nullptr, "", true, -1, 0);
        roots->addTestSpec(ovObjectTypeOf<OvRootFolder>(), nullptr,
                           std::make_unique<OvChildSpec>(OvDsId(path), ::OvWorkspace::kRootFolderVector), "", true,
                           -1, 0);
    }
    addQuery(std::move(folders), false, kNotifyLiveNoScan);
    openQueries();
    // Comes after openQueries, so the lasting folder query is already open when the roots are
    // asked for.
    runOnce(std::move(roots));
    if (!path.isEmpty())
        addObject(path);
}

// Marks a folder as open and fetches its children. An empty path is ignored, because open has
// already covered the whole tree in that case.
void OvFoldersViewData::expand(const OvPath& path)
{
    if (path.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> guard(m_expandedLock);
        // The insert doubles as the test for a repeat: its second value is false when the path is
        // already in the set, so expanding a folder twice queries it once. Test and insert share
        // one lock, so two threads cannot both pass.
        if (!m_expanded.insert(path).second)
            return;
    }
    auto query = newQuery(L"FoldersView Descendants");
    addChildSpec(*query, ovObjectTypeOf<::OvFolder>(), OvDsId(path));
    runOnce(std::move(query));
}

// Asks for the folder's direct subfolders. No limit is passed, so the default of -1 applies and
// the query is not cut off after the first child.
void OvFoldersViewData::findOneChild(const OvDsId& folder)
{
    auto query = newQuery(L"FoldersView FindOneChild");
    addChildSpec(*query, ovObjectTypeOf<::OvFolder>(), folder);
    runOnce(std::move(query));
}

// Keeps the tree loaded one level below what is shown. Say F is expanded and holds A, which holds
// B. When A arrives its parent F is in m_expanded, so A's children are queried and B comes in. B's
// parent A is not in the set, so B's own children wait until expand is called for A.
void OvFoldersViewData::handleChange(OvDatastoreObject* object, int change)
{
    if (m_removed)
        return;
    if (auto* workspace = dynamic_cast<::OvWorkspace*>(object)) {
        // A workspace is not passed on to the listener here; it serves only to bring in its root
        // folders.
        workspace->loadRootFolders();
        return;
    }
    auto* folder = dynamic_cast<::OvFolder*>(object);
    if (!folder)
        return;
    if (change == OV::OvFolderListener::ADDED)
        ::OvFolder::loadChildren(*folder);
    bool visible = dynamic_cast<OvRootFolder*>(folder) != nullptr;
    if (!visible) {
        // A folder without a parent entry gives null and stays not visible. The lock covers just
        // the lookup in the set and is released before findOneChild starts a query.
        if (const OvRefVectorMembership* parent = folder->findMembership(OvPath(), ::OvFolder::kChildVector, false)) {
            std::lock_guard<std::mutex> guard(m_expandedLock);
            visible = m_expanded.count(parent->getVectorPath()) != 0;
        }
    }
    // The children of every folder shown are loaded one level ahead, so the
    // program can draw the expander before the user opens it.
    if (visible)
        findOneChild(folder->getPath());
    // Tested only now, because the loading above has to go on even when there is no listener.
    if (m_listener) {
        OvFolderImpl wrapper(folder);
        m_listener->folderChanged(&wrapper, change, m_view.get());
    }
}

// Reports a folder entering or leaving a parent, which may be a folder or a workspace. A change of
// 0 means the membership type has no counterpart for the listener. Members that are not folders
// are dropped, as this view shows folders only.
void OvFoldersViewData::handleMembershipChange(OvDatastoreObject* owner, OvDatastoreObject* member, int type)
{
    const int change = memberChangeOf(type);
    if (m_removed || !m_listener || change == 0)
        return;
    auto* child = dynamic_cast<::OvFolder*>(member);
    if (!child)
        return;
    OvFolderImpl childWrapper(child);
    if (auto* folder = dynamic_cast<::OvFolder*>(owner)) {
        OvFolderImpl wrapper(folder);
        // The casts choose the overload of membershipChanged: the wrappers are implementation
        // classes, and the folder and workspace cases go to different signatures.
        m_listener->membershipChanged(static_cast<OV::OvFolder*>(&wrapper), static_cast<OV::OvFolder*>(&childWrapper),
                                      change, static_cast<OV::OvView*>(m_view.get()));
    } else if (auto* workspace = dynamic_cast<::OvWorkspace*>(owner)) {
        OvWorkspaceImpl wrapper(workspace);
        m_listener->membershipChanged(static_cast<OV::OvWorkspace*>(&wrapper),
                                      static_cast<OV::OvFolder*>(&childWrapper), change,
                                      static_cast<OV::OvFoldersView*>(m_view.get()));
    }
}

void OvFoldersViewData::updatesComplete()
{
    // After removeDeferred the completion is swallowed here, so neither the base class nor the
    // listener sees it.
    if (m_removed)
        return;
    OvViewData::updatesComplete();
}

void OvFoldersViewData::notifyUpdatesComplete()
{
    if (m_listener && !m_removed)
        m_listener->updatesComplete(m_view.get());
}

void OvFoldersViewData::removeDeferred()
{
    // Set before the deletion is queued, so that changes still arriving while the task waits are
    // dropped by the handlers and never reach the listener. The object lives on until the task
    // runs, and the caller must not use it after this call.
    m_removed = true;
    // Behind the one-time queries already queued on the serial group: they
    // feed this view's set, which must outlive them.
    foldersViewGroup().addTask(new OvViewTask([this] { delete this; }));
}

// --- files

OvFilesViewData::OvFilesViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session)
    : OvViewData(listener, module, session), m_view(std::make_unique<OvFilesViewImpl>(this))
{
}

OvFilesViewData::~OvFilesViewData()
{
    closeAll();
}

OV::OvView* OvFilesViewData::getView()
{
    return m_view.get();
}

// Queries the direct children of one folder. The mode indexes the names and must lie between 0 and
// 3: openFolder lets only 1 to 3 through, and handleChange passes only 2 or 3. Mode 3 leaves out
// the file groups, so just folders come back.
void OvFilesViewData::registerFolderQuery(const OvDsId& folder, int mode, bool oneShot)
{
    static const wchar_t* const names[] = {L"", L"Direct Children Query", L"All Descendants Query",
                                           L"All Folder Descendants Query"};
    auto query = newQuery(names[mode]);
    addChildSpec(*query, ovObjectTypeOf<::OvFolder>(), folder);
    if (mode != 3)
        addChildSpec(*query, ovObjectTypeOf<OvFileGroup>(), folder);
    addQuery(std::move(query), oneShot, kNotifyLive);
}

void OvFilesViewData::openFolder(const OvPath& path, int mode)
{
    // addObject stands first in the condition, so it is called even for a mode outside 1 to 3;
    // what the range test prevents is the query.
    if (!addObject(path) || mode < 1 || mode > 3)
        return;
    // Must be stored before the query opens, because handleChange reads it to decide whether an
    // arriving folder has to be followed further down.
    m_mode = mode;
    // Mode 1 registers a lasting query on the one folder. Modes 2 and 3 register one-shot queries,
    // and handleChange adds another for each folder they bring in.
    registerFolderQuery(OvDsId(path), mode, mode != 1);
    openQueries();
}

// Walks the tree through the stream of arriving folders instead of by recursion. With mode 2 on F,
// which holds A, which holds B, the query on F brings A, the query on A brings B, and the query on
// B finds no folder, which ends the walk. Only ADDED starts a query, so a mere update of a known
// folder does not repeat it.
void OvFilesViewData::handleChange(OvDatastoreObject* object, int change)
{
    if (auto* folder = dynamic_cast<::OvFolder*>(object)) {
        if (change == OV::OvFolderListener::ADDED) {
            ::OvFolder::loadChildren(*folder);
            // Copied once, so the test and the registration below work with the same value.
            const int mode = m_mode;
            // Descendants: every folder that arrives brings its own children.
            if (mode == 2 || mode == 3) {
                registerFolderQuery(folder->getPath(), mode, true);
                openQueries();
            }
        }
        if (m_listener) {
            OvFolderImpl wrapper(folder);
            m_listener->folderChanged(&wrapper, change, m_view.get());
        }
        return;
    }
    if (!m_listener)
        return;
    if (auto* group = dynamic_cast<OvFileGroup*>(object)) {
        reportFile(m_listener, group, change, m_view.get());
    } else if (auto* workspace = dynamic_cast<::OvWorkspace*>(object)) {
        reportWorkspace(m_listener, workspace, change, m_view.get());
    }
}

// Only folder owners count here, so a change in a workspace's list of root folders is not reported
// by this view.
void OvFilesViewData::handleMembershipChange(OvDatastoreObject* owner, OvDatastoreObject* member, int type)
{
    const int change = memberChangeOf(type);
    auto* folder = dynamic_cast<::OvFolder*>(owner);
    if (!m_listener || change == 0 || !folder)
        return;
    OvFolderImpl wrapper(folder);
    if (auto* child = dynamic_cast<::OvFolder*>(member)) {
        OvFolderImpl childWrapper(child);
        m_listener->membershipChanged(static_cast<OV::OvFolder*>(&wrapper), static_cast<OV::OvFolder*>(&childWrapper),
                                      change, static_cast<OV::OvView*>(m_view.get()));
    } else if (auto* image = dynamic_cast<OvImg*>(member)) {
        // Images have to be tested before file groups: an image can also be held as an
        // OvFileGroup, as reportFile shows, and in the other order it would reach the listener in
        // a plain file wrapper.
        OvPhotoImpl photo(image, false);
        m_listener->membershipChanged(&wrapper, static_cast<OV::OvFileGroup*>(&photo), change, m_view.get());
    } else if (auto* group = dynamic_cast<OvFileGroup*>(member)) {
        OvFileGroupImpl file(group);
        m_listener->membershipChanged(&wrapper, static_cast<OV::OvFileGroup*>(&file), change, m_view.get());
    }
}

void OvFilesViewData::notifyUpdatesComplete()
{
    if (m_listener)
        m_listener->updatesComplete(m_view.get());
}

// --- image files

OvImageFilesViewData::OvImageFilesViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module,
                                           OvSessionImpl* session, const OvPath& folder)
    : OvViewData(listener, module, session), m_view(std::make_unique<OvImageFilesViewImpl>(this))
{
    // The view object was made in the initialiser list, so it exists before openQueries can lead
    // to a change that hands it to the listener.
    addQuery(imageQuery(getDatastoreSession(), OvDsId(folder), -1), false, kNotifyLive);
    openQueries();
}

OvImageFilesViewData::~OvImageFilesViewData()
{
    closeAll();
}

OV::OvView* OvImageFilesViewData::getView()
{
    return m_view.get();
}

// Takes the session, folder and limit as arguments and reads no field of the view. Unlike the
// queries that keep the empty path, this one is placed at the user root before its spec is added.
std::unique_ptr<OvQuery> OvImageFilesViewData::imageQuery(OvDatastoreSession* session, const OvDsId& folder,
                                                          int32_t limit)
{
    auto query = queryOn(session, L"OvImageFilesViewData");
    query->setPath(userRoot());
    addChildSpec(*query, ovObjectTypeOf<OvImg>(), folder, limit);
    return query;
}

void OvImageFilesViewData::handleChange(OvDatastoreObject* object, int change)
{
    auto* image = dynamic_cast<OvImg*>(object);
    if (!image || !m_listener)
        return;
    OvPhotoImpl photo(image, false);
    m_listener->fileChanged(&photo, change, m_view.get());
}

// --- deleted files

OvDeletedFilesViewData::OvDeletedFilesViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module,
                                               OvSessionImpl* session, const OvPath& folder, bool all)
    : OvViewData(listener, module, session), m_view(std::make_unique<OvDeletedFilesViewImpl>(this))
{
    // The signed-in account's, for each view: a process that signs in as
    // another account lists that account's deleted items.
    OvDsId recycleBin;
    // Fills recycleBin, so it has to run before the specs below are built from that id.
    OvDsIdManager::instance().getRecycleBinFolderDsId(OvLoginManager::instance().getUserId(), recycleBin);
    auto query = newQuery(L"OvDeletedFilesViewData");
    // The limit goes to each spec separately. With all false, the query can therefore bring up to
    // one file group and one folder, two objects in total, which is enough to tell whether
    // anything is there.
    const int32_t limit = all ? -1 : 1;
    for (const OvObjectType* type : {&ovObjectTypeOf<OvFileGroup>(), &ovObjectTypeOf<::OvFolder>()}) {
        // Both conditions sit in one spec, so an item must be a child of the recycle bin and also
        // pass the membership test on the given folder.
        query->addTestSpec(*type,
                           std::make_unique<OvMemberOp>(OvDsId(folder), ::OvFolder::kChildVector, true),
                           ::OvFolder::createChildSpec(recycleBin), "", true, limit, 0);
    }
    addQuery(std::move(query), false, kNotifyLive);
    openQueries();
}

OvDeletedFilesViewData::~OvDeletedFilesViewData()
{
    closeAll();
}

OV::OvView* OvDeletedFilesViewData::getView()
{
    return m_view.get();
}

void OvDeletedFilesViewData::handleChange(OvDatastoreObject* object, int change)
{
    if (m_listener)
        reportFolderOrFile(m_listener, object, change, m_view.get());
}

void OvDeletedFilesViewData::notifyUpdatesComplete()
{
    if (m_listener)
        m_listener->updatesComplete(m_view.get());
}

// --- root folders

OvRootFoldersViewData::OvRootFoldersViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module,
                                             OvSessionImpl* session, const OvPath& workspace)
    : OvViewData(listener, module, session), m_view(std::make_unique<OvRootFoldersViewImpl>(this))
{
    // Only the root folder query depends on the workspace argument. The second query has no test,
    // so workspaces of every path are reported even when the roots are narrowed to one workspace.
    auto roots = newQuery(L"Root Folders Query");
    if (workspace.isEmpty()) {
        roots->addTypeTestSpec(ovObjectTypeOf<OvRootFolder>(), nullptr, -1, 0);
    } else {
        roots->addTestSpec(ovObjectTypeOf<OvRootFolder>(), nullptr,
                           std::make_unique<OvChildSpec>(OvDsId(workspace), ::OvWorkspace::kRootFolderVector), "",
                           true, -1, 0);
    }
    addQuery(std::move(roots), false, kNotifyLive);
    auto workspaces = newQuery(L"Workspaces Query");
    workspaces->addTypeTestSpec(ovObjectTypeOf<::OvWorkspace>(), nullptr, -1, 0);
    addQuery(std::move(workspaces), false, kNotifyLive);
    openQueries();
}

OvRootFoldersViewData::~OvRootFoldersViewData()
{
    closeAll();
}

OV::OvView* OvRootFoldersViewData::getView()
{
    return m_view.get();
}

// The cast is to OvRootFolder and not to the general folder type, so an ordinary folder that turns
// up is left out.
void OvRootFoldersViewData::handleChange(OvDatastoreObject* object, int change)
{
    if (!m_listener)
        return;
    if (auto* workspace = dynamic_cast<::OvWorkspace*>(object)) {
        reportWorkspace(m_listener, workspace, change, m_view.get());
    } else if (auto* root = dynamic_cast<OvRootFolder*>(object)) {
        OvFolderImpl wrapper(root);
        m_listener->folderChanged(&wrapper, change, m_view.get());
    }
}

void OvRootFoldersViewData::notifyUpdatesComplete()
{
    if (m_listener)
        m_listener->updatesComplete(m_view.get());
}

// --- orphanage

OvOrphanageViewData::OvOrphanageViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module,
                                         OvSessionImpl* session)
    : OvViewData(listener, module, session), m_view(std::make_unique<OvOrphanageViewImpl>(this))
{
    // The two tests are joined inside the map op, so a single child vector entry has to satisfy
    // both; one entry with the first property and another with the second do not add up to an
    // orphan.
    auto entry = std::make_unique<OvAndOp>(std::make_unique<OvEqualOp>("rm", OvValue(false), true),
                                           std::make_unique<OvEqualOp>("orphan", OvValue(true), false));
    auto query = newQuery(L"");
    // The general object type lets folders and file groups come through one spec. handleChange
    // sorts them afterwards and passes over other kinds.
    query->addTypeTestSpec(OvObjectType(L"OvDatastoreObject"),
                           std::make_unique<OvMapOp>("vm", ::OvFolder::kChildVector, std::move(entry)), -1, 0);
    addQuery(std::move(query), false, kNotifyLive);
    openQueries();
}

OvOrphanageViewData::~OvOrphanageViewData()
{
    closeAll();
}

OV::OvView* OvOrphanageViewData::getView()
{
    return m_view.get();
}

void OvOrphanageViewData::handleChange(OvDatastoreObject* object, int change)
{
    OV_LOG(orphanLog(), 7, L"OvOrphanageViewData::handleChange: object: " << object->getPath() << L" change:"
                                                                           << change);
    if (m_listener)
        reportFolderOrFile(m_listener, object, change, m_view.get());
}

// Takes the place of updatesComplete itself, where the files view overrides notifyUpdatesComplete.
// Each call therefore goes straight to the listener, and the base class's handling is not run. The
// pending sync view does the same.
void OvOrphanageViewData::updatesComplete()
{
    OV_LOG(orphanLog(), 7, L"OvOrphanageViewData::updatesComplete");
    if (m_listener)
        m_listener->updatesComplete(m_view.get());
}

// --- pending file sync

OvPendingFileSyncViewData::OvPendingFileSyncViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module,
                                                     OvSessionImpl* session)
    : OvViewData(listener, module, session), m_view(std::make_unique<OvPendingFileSyncViewImpl>(this))
{
    // This query carries two specs for the same type, and a file group that meets either is
    // listed.
    auto uploads = newQuery(L"PendingFileSyncView_Uploads");
    uploads->addTypeTestSpec(ovObjectTypeOf<OvFileGroup>(), OvFileGroup::createNeedsUploadTest(), -1, 0);
    // A new file's group waits for its record to reach the service before
    // its content may move ("fs" false until then), yet the file waits for
    // its upload all the same: without this the list stays empty while the
    // service does not answer, though the status line counts the file.
    // Otherwise the first test's conditions: not over quota, a version of its own
    // content here and not on the service.
    auto waiting = std::make_unique<OvAndOp>(
        std::make_unique<OvEqualOp>("present_on_server", OvValue(false), false),
        std::make_unique<OvAndOp>(std::make_unique<OvEqualOp>("have_local_copy", OvValue(true), false),
                                  std::make_unique<OvEqualOp>("source_dsid", OvValue(), true)));
    // The flags fs and over_quota are tested on the group, the other three on an entry of
    // global_map. All three must hold for the same entry: a group with one version that is here
    // and on the service, and another that is in neither place, does not match.
    uploads->addTypeTestSpec(
        ovObjectTypeOf<OvFileGroup>(),
        std::make_unique<OvAndOp>(
            std::make_unique<OvAndOp>(std::make_unique<OvEqualOp>("fs", OvValue(false), true),
                                      std::make_unique<OvEqualOp>("over_quota", OvValue(false), true)),
            std::make_unique<OvMapOp>("global_map", std::move(waiting))),
        -1, 0);
    uploads->setHints(L"qhints_bdb_file_sync");
    addQuery(std::move(uploads), false, kNotifyLive);
    // Kept apart from the uploads because path and hints are set for a whole query, and the
    // downloads need their own of each.
    auto downloads = newQuery(L"PendingFileSyncView_Downloads");
    downloads->setPath(OvPath(L"/"));
    downloads->addTypeTestSpec(
        ovObjectTypeOf<OvFileGroup>(),
        std::make_unique<OvMapOp>("global_map", std::make_unique<OvEqualOp>("res_dl_requested", OvValue(true), false)),
        -1, 0);
    downloads->setHints(L"qhints_bdb_resumable_downloads");
    addQuery(std::move(downloads), false, kNotifyLive);
    // Opened once, after both queries are registered, so uploads and downloads start together.
    openQueries();
}

OvPendingFileSyncViewData::~OvPendingFileSyncViewData()
{
    closeAll();
}

OV::OvView* OvPendingFileSyncViewData::getView()
{
    return m_view.get();
}

void OvPendingFileSyncViewData::handleChange(OvDatastoreObject* object, int change)
{
    OV_LOG(orphanLog(), 7, L"OvPendingFileSyncViewData::handleChange: object: " << object->getPath() << L" change:"
                                                                                 << change);
    if (m_listener)
        reportFolderOrFile(m_listener, object, change, m_view.get());
}

void OvPendingFileSyncViewData::updatesComplete()
{
    OV_LOG(orphanLog(), 7, L"OvPendingFileSyncViewData::updatesComplete");
    if (m_listener)
        m_listener->updatesComplete(m_view.get());
}

} // namespace OVIMPL
