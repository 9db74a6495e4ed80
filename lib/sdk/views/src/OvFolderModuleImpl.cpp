/*
 * Creates the views through which a program watches folders, files and workspaces, and keeps the
 * data object behind each one in m_views until it is removed. A create method builds the data
 * object, lists it with addViewData and hands out the view taken from it; the remove methods look
 * that view up in the list and pass its data to removeViewData. start and stop open and close the
 * queries of the listed workspaces views, and start also opens m_session, a session of the
 * module's own that the photo album check reads through. m_lock guards the list, while
 * m_completerLock guards the root folder sync completer. The audit writes its dumps below the data
 * directory, which must be set first.
 */
#include "OvFolderModuleImpl.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "OvApiText.h"
#include "OvAuditDump.h"
#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvDirAuditDump.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileCacheManager.h"
#include "OvFileGroup.h"
#include "OvFolderUtilImpl.h"
#include "OvFsManager.h"
#include "OvFsSyncModuleImpl.h"
#include "OvImg.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvRecursiveDirectoryScanner.h"
#include "OvResultAggregator.h"
#include "OvRootFolderSyncCompleter.h"
#include "OvSessionImpl.h"
#include "OvSyncManager.h"
#include "OvSyncStatusManager.h"
#include "OvTimeUtil.h"
#include "OvViewData.h"
#include "OvViewImpls.h"
#include "OvViewKinds.h"
#include "OvVolumeManager.h"
#include "OvWorkspaceImpl.h"
#include "OvXmlQueryResultWriter.h"

namespace OVIMPL {

OvLogger* OvFolderModuleImpl::s_plog = ovGetLogger(L"sdk.OvFolderModuleImpl");

namespace {

// The cast gives null for a null session as well as for one of another implementation, so callers
// need a single check.
OvSessionImpl* ownSession(OV::OvSession* session)
{
    return dynamic_cast<OvSessionImpl*>(session);
}

// The module's own sessions: no user of their own, with the local-session
// role, so that they read every record of the signed-in user's bucket.
OvAuthToken moduleToken(const wchar_t* agent)
{
    OvAuthToken token;
    token.setUserId(0);
    // The role is added to those the token already has, not put in their place.
    token.setRoles(token.getRoles() | OvAuthToken::ROLE_SUPERUSER);
    if (agent)
        token.setAgentName(agent);
    return token;
}

} // namespace

OvFolderModuleImpl::OvFolderModuleImpl() : m_util(std::make_unique<OvFolderUtilImpl>()) {}

OvFolderModuleImpl::~OvFolderModuleImpl()
{
    // Views the program did not give back would keep their queries open and
    // call a listener (and this module) that may be gone: they go with it.
    std::vector<OvViewData*> left;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Works on a copy, because removeViewData erases from m_views and would invalidate an
        // iteration over the list itself.
        left = m_views;
    }
    for (OvViewData* data : left)
        removeViewData(data);
    // Closed after the views, so the module's session is still open while they are torn down.
    if (m_session)
        m_session->close();
}

// Can be called again to move to a new session: the workspaces views then open their queries on it
// and the module's own session is replaced. A foreign session is refused before anything changes.
OvFolderModuleImpl::OvModuleStatus OvFolderModuleImpl::start(OV::OvSession* session)
{
    OvSessionImpl* own = ownSession(session);
    if (!own)
        return OV_MODULE_FOREIGN_SESSION;
    // The views are collected under m_lock and their queries opened after it is released, so the
    // lock is not held during that work.
    std::vector<OvWorkspacesViewData*> workspaces;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (OvViewData* data : m_views) {
            if (auto* found = dynamic_cast<OvWorkspacesViewData*>(data))
                workspaces.push_back(found);
        }
    }
    OV_LOG(s_plog, 8, L"Found " << workspaces.size() << L" workspaces views, open queries");
    for (OvWorkspacesViewData* data : workspaces)
        data->openWorkspacesQuery(own);
    // A session left from an earlier start is closed before its replacement is made; stop does not
    // close it.
    if (m_session)
        m_session->close();
    m_session = std::make_unique<OvDatastoreSession>(nullptr);
    m_session->open(moduleToken(nullptr));
    // Set last: if opening the session throws, this line is not reached.
    m_ready = true;
    return OV_MODULE_OK;
}

// Closes the queries of the workspaces views but removes no view from the list, and leaves
// m_session open. That session is closed by the next start or by the destructor.
OvFolderModuleImpl::OvModuleStatus OvFolderModuleImpl::stop()
{
    m_ready = false;
    // The workspaces views run on the session that is ending: their queries
    // close with it, and the next start opens them on the new one.
    std::vector<OvWorkspacesViewData*> workspaces;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (OvViewData* data : m_views) {
            if (auto* found = dynamic_cast<OvWorkspacesViewData*>(data))
                workspaces.push_back(found);
        }
    }
    for (OvWorkspacesViewData* data : workspaces)
        data->closeWorkspacesQuery();
    return OV_MODULE_OK;
}

void OvFolderModuleImpl::registerForRootFolderSyncCompletion(OV::OvRootFolderSyncCompleteListener* listener)
{
    // Built before the lock is taken. If the constructor throws an OvException, this stays null
    // and the swap below still takes the earlier completer away, so a failed registration leaves
    // none.
    std::unique_ptr<OvRootFolderSyncCompleter> made;
    try {
        made = std::make_unique<OvRootFolderSyncCompleter>(listener);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"registerForRootFolderSyncCompletion failed: " << e);
    }
    // Declared outside the locked block, so the earlier completer is destroyed after
    // m_completerLock is released and its destructor does not run under that lock.
    std::unique_ptr<OvRootFolderSyncCompleter> replaced;
    {
        std::lock_guard<std::mutex> guard(m_completerLock);
        replaced = std::move(m_completer);
        m_completer = std::move(made);
    }
}

void OvFolderModuleImpl::unregisterForRootFolderSyncCompletion()
{
    // Outlives the locked block for the same reason as in the register method. With no completer
    // registered, this moves a null and nothing happens.
    std::unique_ptr<OvRootFolderSyncCompleter> removed;
    {
        std::lock_guard<std::mutex> guard(m_completerLock);
        removed = std::move(m_completer);
    }
}

// The lock covers the reading of the pointer only. The module keeps ownership, and the next
// register or unregister call destroys the object behind it.
OvRootFolderSyncCompleter* OvFolderModuleImpl::getRootFolderSyncCompleter()
{
    std::lock_guard<std::mutex> guard(m_completerLock);
    return m_completer.get();
}

void OvFolderModuleImpl::setDataDirPath(const wchar_t* path)
{
    // A null path clears the directory, after which performAudit returns null.
    m_dataDir = path ? OvString(path) : OvString();
}

size_t OvFolderModuleImpl::getViewCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_views.size();
}

// From here the list answers for the object: removeViewData finds it there and disposes of it.
// Duplicates are not checked for, so an object must be added once.
void OvFolderModuleImpl::addViewData(OvViewData* data)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_views.push_back(data);
}

// Takes the data off the list first and disposes of it afterwards. The pointer is compared before
// it is dereferenced, so a second call with the same pointer finds no entry and returns without a
// second delete.
void OvFolderModuleImpl::removeViewData(OvViewData* data)
{
    if (!data)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto it = std::find(m_views.begin(), m_views.end(), data);
        // A view this module does not hold (removed before, or another
        // module's) is left alone.
        if (it == m_views.end())
            return;
        m_views.erase(it);
    }
    // A folders view is not deleted here: removeDeferred takes over its disposal, so nothing may
    // touch it through this pointer afterwards. The other kinds are deleted at once, outside
    // m_lock.
    if (auto* folders = dynamic_cast<OvFoldersViewData*>(data)) {
        folders->removeDeferred();
        return;
    }
    delete data;
}

// Takes no session, unlike the other create methods: start supplies one to the workspaces views it
// finds in the list.
OV::OvWorkspacesView* OvFolderModuleImpl::createWorkspacesView(OV::OvFolderListener* listener,
                                                                OV::OvFsSyncModule* fsSync)
{
    OvFsEngineStart start;
    // A start function set in m_engineStart wins over the module's own engine call, but only when
    // fsSync is given. With no fsSync, or a foreign one and no m_engineStart, the function stays
    // empty.
    if (fsSync && m_engineStart) {
        start = m_engineStart;
    } else if (auto* own = dynamic_cast<OvFsSyncModuleImpl*>(fsSync)) {
        // Captures the raw pointer, so the sync module must outlive every call the view makes
        // through this function.
        start = [own](::OvWorkspace* workspace) {
            if (!workspace) {
                own->startFsSyncEngine(nullptr);
                return;
            }
            // The wrapper lives on the stack for this one call, so the engine start must not keep
            // its address.
            OvWorkspaceImpl wrapper(workspace);
            own->startFsSyncEngine(&wrapper);
        };
    }
    auto* data = new OvWorkspacesViewData(listener, this, std::move(start));
    addViewData(data);
    return static_cast<OV::OvWorkspacesView*>(data->getView());
}

void OvFolderModuleImpl::createFoldersView(const wchar_t* path, OV::OvFolderListener* listener,
                                           OV::OvSession* session, OV::OvFoldersView*& view)
{
    // Cleared first, so that a refused session leaves the caller with null and not with an old
    // pointer.
    view = nullptr;
    OvSessionImpl* own = ownSession(session);
    if (!own)
        return;
    auto* data = new OvFoldersViewData(listener, this, own);
    addViewData(data);
    // Handed out before the queries open: their first callbacks may arrive
    // before this returns, and the program compares the view they carry.
    view = static_cast<OV::OvFoldersView*>(data->getView());
    // A null path becomes an empty OvPath; the overload without a path relies on this.
    data->open(path ? OvPath(path) : OvPath());
}

void OvFolderModuleImpl::createFoldersView(OV::OvFolderListener* listener, OV::OvSession* session,
                                           OV::OvFoldersView*& view)
{
    createFoldersView(nullptr, listener, session, view);
}

void OvFolderModuleImpl::expandFoldersView(const wchar_t* path, OV::OvFoldersView* view)
{
    // Does nothing for a null path, or for a view that is not a folders view of this
    // implementation.
    auto* impl = dynamic_cast<OvFoldersViewImpl*>(view);
    if (!impl || !path)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // A view whose data is not in this module's list is ignored. The lock is held for the
        // lookup and released before expand runs.
        if (std::find(m_views.begin(), m_views.end(), impl->getData()) == m_views.end())
            return;
    }
    impl->getData()->expand(OvPath(path));
}

// The program may hand over a view of another kind or module under this
// type: the pointer is only compared with this module's own views of the
// kind asked for, never cast or dereferenced itself.
template <class Impl, class View>
void removeViewOf(OvFolderModuleImpl& module, View* view, void (OvFolderModuleImpl::*remove)(OvViewData*))
{
    if (!view)
        return;
    // The implementation pointer is converted to View* before comparing, since a base class part
    // may lie at another address than the whole object. Views of other kinds fail the cast and are
    // passed over.
    OvViewData* found = module.findViewData([view](OvViewData* data) {
        auto* impl = dynamic_cast<Impl*>(data->getView());
        return impl && static_cast<View*>(impl) == view;
    });
    if (found)
        (module.*remove)(found);
}

// Returns the first match in order of creation, or null. match runs with m_lock held; the mutex is
// recursive, so match may call methods that take it again on the same thread, but it must not add
// or remove views during the loop.
OvViewData* OvFolderModuleImpl::findViewData(const std::function<bool(OvViewData*)>& match)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (OvViewData* data : m_views)
        if (match(data))
            return data;
    return nullptr;
}

void OvFolderModuleImpl::removeFoldersView(OV::OvFoldersView* view)
{
    removeViewOf<OvFoldersViewImpl>(*this, view, &OvFolderModuleImpl::removeViewData);
}

// Returns null for a foreign session, and nothing is added to the list then.
OV::OvFilesView* OvFolderModuleImpl::createFilesView(OV::OvFolderListener* listener, OV::OvSession* session)
{
    OvSessionImpl* own = ownSession(session);
    if (!own)
        return nullptr;
    auto* data = new OvFilesViewData(listener, this, own);
    addViewData(data);
    return static_cast<OV::OvFilesView*>(data->getView());
}

void OvFolderModuleImpl::removeFilesView(OV::OvFilesView* view)
{
    removeViewOf<OvFilesViewImpl>(*this, view, &OvFolderModuleImpl::removeViewData);
}

OV::OvImageFilesView* OvFolderModuleImpl::createImageFilesView(OV::OvFolderListener* listener, OV::OvSession* session,
                                                               const wchar_t* folderPath)
{
    OvSessionImpl* own = ownSession(session);
    // This view needs a folder, so a null or empty path is refused with null, just as a foreign
    // session is.
    if (!own || !folderPath || !*folderPath)
        return nullptr;
    auto* data = new OvImageFilesViewData(listener, this, own, OvPath(folderPath));
    addViewData(data);
    return static_cast<OV::OvImageFilesView*>(data->getView());
}

void OvFolderModuleImpl::removeImageFilesView(OV::OvImageFilesView* view)
{
    removeViewOf<OvImageFilesViewImpl>(*this, view, &OvFolderModuleImpl::removeViewData);
}

OV::OvDeletedFilesView* OvFolderModuleImpl::createDeletedFilesView(OV::OvFolderListener* listener,
                                                                   OV::OvSession* session, const wchar_t* folderPath,
                                                                   bool all)
{
    OvSessionImpl* own = ownSession(session);
    // Refuses the same input as createImageFilesView, before any data object is made.
    if (!own || !folderPath || !*folderPath)
        return nullptr;
    auto* data = new OvDeletedFilesViewData(listener, this, own, OvPath(folderPath), all);
    addViewData(data);
    return static_cast<OV::OvDeletedFilesView*>(data->getView());
}

void OvFolderModuleImpl::removeDeletedFilesView(OV::OvDeletedFilesView* view)
{
    removeViewOf<OvDeletedFilesViewImpl>(*this, view, &OvFolderModuleImpl::removeViewData);
}

OV::OvRootFoldersView* OvFolderModuleImpl::createRootFoldersView(OV::OvFolderListener* listener,
                                                                 OV::OvSession* session, const wchar_t* workspacePath)
{
    OvSessionImpl* own = ownSession(session);
    if (!own)
        return nullptr;
    // Here a missing path is accepted: null becomes an empty OvPath, which is also what the
    // overload without a path ends up passing.
    auto* data = new OvRootFoldersViewData(listener, this, own, workspacePath ? OvPath(workspacePath) : OvPath());
    addViewData(data);
    return static_cast<OV::OvRootFoldersView*>(data->getView());
}

OV::OvRootFoldersView* OvFolderModuleImpl::createRootFoldersView(OV::OvFolderListener* listener,
                                                                 OV::OvSession* session)
{
    return createRootFoldersView(listener, session, nullptr);
}

void OvFolderModuleImpl::removeRootFoldersView(OV::OvRootFoldersView* view)
{
    removeViewOf<OvRootFoldersViewImpl>(*this, view, &OvFolderModuleImpl::removeViewData);
}

OV::OvOrphanageView* OvFolderModuleImpl::createOrphanageView(OV::OvFolderListener* listener, OV::OvSession* session)
{
    OvSessionImpl* own = ownSession(session);
    if (!own)
        return nullptr;
    auto* data = new OvOrphanageViewData(listener, this, own);
    addViewData(data);
    return static_cast<OV::OvOrphanageView*>(data->getView());
}

void OvFolderModuleImpl::removeOrphanageView(OV::OvOrphanageView* view)
{
    removeViewOf<OvOrphanageViewImpl>(*this, view, &OvFolderModuleImpl::removeViewData);
}

OV::OvPendingFileSyncView* OvFolderModuleImpl::createPendingFileSyncView(OV::OvFolderListener* listener,
                                                                         OV::OvSession* session)
{
    OvSessionImpl* own = ownSession(session);
    if (!own)
        return nullptr;
    auto* data = new OvPendingFileSyncViewData(listener, this, own);
    addViewData(data);
    return static_cast<OV::OvPendingFileSyncView*>(data->getView());
}

void OvFolderModuleImpl::removePendingFileSyncView(OV::OvPendingFileSyncView* view)
{
    removeViewOf<OvPendingFileSyncViewImpl>(*this, view, &OvFolderModuleImpl::removeViewData);
}

// The id is worked out for the user the login manager reports, not for a session the caller passes
// in.
wchar_t* OvFolderModuleImpl::getRecycleBinFolderId()
{
    OvDsId id;
    OvDsIdManager::instance().getRecycleBinFolderDsId(OvLoginManager::instance().getUserId(), id);
    return newApiText(id.getPath());
}

// The id handed out is that of the user's web root folder, as a new text.
wchar_t* OvFolderModuleImpl::getDeepstoreDsId()
{
    OvDsId id;
    OvDsIdManager::instance().getWebRootFolderDsId(OvLoginManager::instance().getUserId(), id);
    return newApiText(id.getPath());
}

// Tells whether the image query on the folder brings back at least one result. The answer is also
// false before the first start, when m_session is null, and when the query throws, so false does
// not prove that the folder has no images.
bool OvFolderModuleImpl::isFolderPhotoAlbum(const wchar_t* folderPath)
{
    if (!folderPath || !*folderPath || !m_session)
        return false;
    try {
        std::unique_ptr<OvQuery> query =
            OvImageFilesViewData::imageQuery(m_session.get(), OvDsId(OvPath(folderPath)), 1);
        OvResultAggregator<OvImg> results(m_session.get());
        query->execute(&results, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
        return !results.getResults().empty();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"isFolderPhotoAlbum " << folderPath << L": " << e);
        return false;
    }
}

// Makes a group from the name, then gives it a newly reserved id from the signed-in user's bucket
// as its path. If the reservation fails, the unique_ptr destroys the group, so the caller never
// receives one without a reserved id. Null also stands for a missing session or an empty name.
std::unique_ptr<OvFileGroup> OvFolderModuleImpl::createFileGroup(const OvString& name, OvDatastoreSession* session)
{
    if (!session || name.empty())
        return nullptr;
    std::unique_ptr<OvFileGroup> group = m_helper.createFileGroup(OvPath(name));
    if (!group)
        return nullptr;
    OvDsId id;
    const int32_t status = session->reserveDsId(OvLoginManager::instance().getBucketId(), id);
    if (status != 0) {
        OV_LOG(s_plog, 5, L"createFileGroup (" << name << L")" << L" failed reserving dsid (OvVolume::Status: "
                                                << status << L")");
        return nullptr;
    }
    group->setPath(id);
    return group;
}

void OvFolderModuleImpl::dumpLocalVolume(OvDatastoreSession& session, const OvString& file)
{
    // Only a local volume with a database can be dumped. If the volume at the root is of another
    // kind, or has no database, this returns without writing a file.
    auto* local = dynamic_cast<OvLocalVolume*>(OvVolumeManager::instance()->getVolume(OvPath(L"/")));
    if (!local || !local->getDatabase())
        return;
    OvQuery query(&session, OvPath(L"/"), 0);
    query.setName(L"dumpLocalVolume");
    OvXmlQueryResultWriter::dumpQuery(file, *local->getDatabase(), &query);
}

// Writes up to four dump files into a new time-stamped directory and returns its path. The path
// comes back even if a dump failed, so it does not prove that every file exists; null means that
// no data directory is set.
wchar_t* OvFolderModuleImpl::performAudit(const OV::OvFsSyncModule* fsSync)
{
    // The dumps write through the module; the program's pointer is const only
    // because the audit does not change what the program configured.
    auto* own = const_cast<OvFsSyncModuleImpl*>(dynamic_cast<const OvFsSyncModuleImpl*>(fsSync));
    // Without a data directory the dumps would land at the file system's
    // root.
    if (m_dataDir.empty())
        return nullptr;
    // Held for the whole audit, so views cannot be added or removed meanwhile and a second audit
    // on another thread waits.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    OvString dir = m_dataDir;
    // Data directories "/data" and "/data/" both lead to "/data/audit." followed by the time. The
    // stamp counts in seconds, so two audits within one second share a directory.
    if (dir.back() != L'/')
        dir += L'/';
    dir += L"audit." + formatCurrentTime("%y%m%d.%H%M%S");
    const OvString volumeFile = dir + L"/dump.volume.xml";
    const OvString memoryFile = dir + L"/dump.memory.xml";
    const OvString fsFile = dir + L"/dump.fs.xml";
    const OvString fsDbFile = dir + L"/dump.fsdb.xml";
    OV_LOG(s_plog, 4, L"Started audit");
    try {
        OvAuditDump memory;
        OvAuditDump fs;
        // Both files must open, since the engine's audit writes to the two together. If either
        // fails, this block is skipped, but the volume and database dumps below are still tried.
        if (memory.begin(memoryFile) && fs.begin(fsFile)) {
            OvDirAuditDump(fs, OvRecursiveDirectoryScanner::ReportDirectoryBeforeContents).dumpRoot(m_dataDir);
            // Without a sync module of this implementation, just the engine's share is left out;
            // the managers below are dumped all the same.
            if (own)
                own->audit(&memory, &fs, OvString());
            OvSyncStatusManager::instance().dumpStatus(memory);
            OvFileCacheManager::instance().auditDump(memory);
            OvSyncManager::instance().dumpStatus(memory);
        }
        // A separate session for the dumps, with the bucket's working id as its default path, set
        // before it opens. It does not use m_session, so an audit also works before start.
        OvDatastoreSession session(nullptr);
        OvDsId working;
        OvDsIdManager::instance().getWorkingDsId(OvLoginManager::instance().getBucketId(), working);
        session.setDefaultPath(working);
        session.open(moduleToken(L"audit"));
        dumpLocalVolume(session, volumeFile);
        OV_LOG(s_plog, 4, L"Wrote local volume dump to \"" << volumeFile << L"\"");
        if (own) {
            own->dumpFsDb(&session, fsDbFile);
            OV_LOG(s_plog, 4, L"Wrote fsdb dump to \"" << fsDbFile << L"\"");
        }
        session.close();
    } catch (const OvException& e) {
        // An exception skips the dumps that were still to come; files finished before it stay in
        // the directory.
        OV_LOG(s_plog, 5, L"audit: " << e);
    }
    return newApiText(dir);
}

// The module keeps ownership: the pointer is good for as long as the module lives and must not be
// deleted by the caller.
OV::OvFolderUtil* OvFolderModuleImpl::getFolderUtil()
{
    return m_util.get();
}

} // namespace OVIMPL
