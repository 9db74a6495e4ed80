/*
 * Links the account's documents and pictures roots to this machine's matching special folders. One
 * query per root is opened by start; reports pass through a Reporter to handleUpdate, which finds
 * the root in m_pending, tries linkSpecialRoot and drops the entry on success. A failed attempt
 * keeps its entry, so the root's next report tries again. Once m_pending is empty, a task on
 * m_closer closes the queries. m_lock guards the pending map and is released before linking,
 * opening or closing.
 */
#include "OvAutoLinker.h"

#include <utility>

#include "OvDatastoreObject.h"
#include "OvInvokeTask.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvFsEngineHooks.h"
#include "OvFsLocalTarget.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecordChanges.h"
#include "OvRootFolder.h"
#include "OvSpecialFolders.h"
#include "OvTestOp.h"
#include "OvTaskGroup.h"

OvLogger* OvAutoLinker::s_plog = ovGetLogger(L"fs.autolink");

namespace {

// Live records and their later changes, deleted ones included: a folder
// that comes back after a removal is reported again.
constexpr uint32_t kAutoLinkNotifyMask = OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES;

const OvObjectType& autoLinkRootFolderType()
{
    // Built on the first call and kept. The qualified call runs OvObject's own getObjectType even
    // if a derived class overrides it.
    static const OvObjectType type = OvRootFolder().OvObject::getObjectType();
    return type;
}

} // namespace

class OvAutoLinker::Reporter : public OvQueryListener {
public:
    Reporter(OvDatastoreSession* session, OvAutoLinker& owner) : OvQueryListener(session), m_owner(owner) {}
    // Cancelled while this class's part of the object still exists; later, in the base destructor,
    // a report could no longer reach this handleUpdate.
    ~Reporter() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        m_owner.handleUpdate(std::move(object));
    }

private:
    OvAutoLinker& m_owner;
};

OvAutoLinker::OvAutoLinker(Context context)
    : m_context(std::move(context)), m_closer(std::make_unique<OvTaskGroup>(nullptr, true, false))
{
    // A lookup supplied in the context wins; the system's special folders are used only when none
    // was given.
    if (!m_context.specialFolder)
        m_context.specialFolder = [](const OvString& key) { return getSpecialFolderPath(key); };
    // Running before start opens any query, so handleUpdate can add the close task whenever the
    // last root gets linked.
    m_closer->start();
}

OvAutoLinker::~OvAutoLinker()
{
    // A close under way ends first; the queries then go before their
    // listeners.
    m_closer->stop();
    closeQueries();
    m_queries.clear();
    m_reporters.clear();
}

void OvAutoLinker::start()
{
    OvDsId documents;
    OvDsId pictures;
    OvDsIdManager::instance().getWebCarrystashFolderDsId(m_context.bucket, documents);
    OvDsIdManager::instance().getWebMobilePhotosFolderDsId(m_context.bucket, pictures);
    // Bare pointers for use after the lock is released. m_queries and m_reporters own the objects,
    // which stay where they are when the vectors grow.
    std::vector<std::pair<OvQuery*, Reporter*>> opening;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending[documents.getPath()] = L"$Documents$";
        m_pending[pictures.getPath()] = L"$Pictures$";
        for (const auto& entry : m_pending) {
            m_reporters.push_back(std::make_unique<Reporter>(m_context.session, *this));
            auto query = std::make_unique<OvQuery>(m_context.session);
            query->setName(L"autolink");
            query->setPath(OvPath(entry.first));
            query->addTypeTestSpec(autoLinkRootFolderType(), nullptr, -1, 0);
            opening.emplace_back(query.get(), m_reporters.back().get());
            m_queries.push_back(std::move(query));
        }
    }
    // Opened outside the lock: the first reports may run before the last
    // query is open.
    for (const auto& entry : opening)
        entry.first->open(entry.second, kAutoLinkNotifyMask, false);
}

void OvAutoLinker::handleUpdate(std::unique_ptr<OvDatastoreObject> object)
{
    auto* root = dynamic_cast<OvRootFolder*>(object.get());
    // Deleted roots are reported too but change nothing here: the entry stays pending, and a root
    // that comes back is linked then.
    if (!root || root->isDeleted())
        return;
    const OvString dsid = root->getPath().getPath();
    OvString key;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_pending.find(dsid);
        // A root that was linked earlier has no entry any more, so its later changes end here.
        if (found == m_pending.end())
            return;
        // Copied so that the lock can go before linkSpecialRoot, which looks at the disk and saves
        // the root.
        key = found->second;
    }
    const bool linked = linkSpecialRoot(*root, key);
    bool done = false;
    if (linked) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending.erase(dsid);
        // Read under the same lock as the erase. With both roots pending, linking the first leaves
        // one entry and done stays false; linking the second empties the map.
        done = m_pending.empty();
    }
    if (done)
        m_finished.store(true);
    OV_LOG(s_plog, 8, L"report of root " << dsid << (linked ? L" handled: linked" : L" handled: pending"));
    if (!done)
        return;
    OV_LOG(s_plog, 6, L"both special folders are linked on workspace " << m_context.workspace.getPath());
    // This runs inside a query's report, so the closing is left to a task. The task holds a bare
    // pointer to the linker, which is why the destructor stops m_closer before anything else.
    m_closer->addTask(new OvInvoke1Task<void (*)(OvAutoLinker*), OvAutoLinker*>(m_closer.get(), ACE_Time_Value::zero,
                                                                                 0, &OvAutoLinker::runClose, this));
}

void OvAutoLinker::runClose(OvAutoLinker* linker)
{
    linker->closeQueries();
}

bool OvAutoLinker::linkSpecialRoot(OvRootFolder& root, const OvString& key)
{
    const OvString& dsid = root.getPath().getPath();
    const OvString& ws = m_context.workspace.getPath();
    // A root already on the workspace counts as linked wherever it lies there, so an existing
    // choice of folder is never replaced.
    if (root.findMembership(m_context.workspace, OvRootFolder::kRootFolderVector, false)) {
        OV_LOG(s_plog, 8, L"root " << dsid << L" is on workspace " << ws << L" already");
        return true;
    }
    const OvString parent = m_context.specialFolder(key);
    if (parent.empty()) {
        OV_LOG(s_plog, 5, L"failed retrieving special folder " << key << L" for root " << dsid << L" on workspace "
                                                                << ws);
        return false;
    }
    if (!isAllowablePath(parent)) {
        OV_LOG(s_plog, 5, L"Parent path \"" << parent << L"\" not allowed for special folder " << key << L" for root "
                                            << dsid << L" on workspace " << ws);
        return false;
    }
    // The name is the account's: made a local name, and the result must
    // stay a plain child of the special folder whatever stands on the disk.
    const OvString target = parent + (parent.back() == L'/' ? L"" : L"/") + OvFsLocalTarget::localName(root.getDn());
    // The check answers with the reason for a refusal, or an empty string. The target has exactly
    // one slash between parent and name when the parent ends in at most one: both
    // "/home/u/Documents" and "/home/u/Documents/" give "/home/u/Documents/" plus the local name.
    const OvString refused = OvFsLocalTarget::check(parent, target);
    if (!refused.empty()) {
        OV_LOG(s_plog, 5, L"root " << dsid << L" not linked under special folder " << key << L" on workspace " << ws
                                   << L": " << refused);
        return false;
    }
    if (!root.addToWorkspace(m_context.workspace, target)) {
        OV_LOG(s_plog, 5, L"failed adding root " << dsid << L" to workspace " << ws);
        return false;
    }
    OV_LOG(s_plog, 6, L"auto linked " << dsid << L" to \"" << target << L"\" on workspace " << ws);
    // The save decides the result: if it fails, the root stays pending and its next report goes
    // through all the steps again.
    return m_context.saver->saveObject(root);
}

bool OvAutoLinker::isAllowablePath(const OvString& path) const
{
    // A folder whose mount cannot be told is taken for a local one: only a
    // known network file system is refused.
    ovplatform::MountEntry mount;
    // The type is looked at only after the mount was found; a failed lookup makes network false
    // and the path allowed.
    const bool network = ovplatform::mountHolding(ovToOsString(path), mount, m_context.drives) &&
                         ovplatform::isNetworkFileSystemType(mount.fsType);
    OV_LOG(s_plog, 8, L"Path " << path << (network ? L" is not allowable" : L" is allowable"));
    return !network;
}

std::vector<OvString> OvAutoLinker::pendingFolders() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<OvString> folders;
    for (const auto& entry : m_pending)
        folders.push_back(entry.first);
    return folders;
}

void OvAutoLinker::closeQueries()
{
    // Collected under the lock but closed without it, since a report running meanwhile needs
    // m_lock in handleUpdate. The pointers stay good because m_queries is emptied only in the
    // destructor, after the close task has ended. Both that task and the destructor come here, so
    // a query can be closed twice.
    std::vector<OvQuery*> queries;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& query : m_queries)
            queries.push_back(query.get());
    }
    for (OvQuery* query : queries)
        query->close();
}
