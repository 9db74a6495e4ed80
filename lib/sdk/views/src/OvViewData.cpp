#include "OvViewData.h"

#include <algorithm>
#include <utility>

#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFolderListener.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvQuery.h"
#include "OvResultSet.h"
#include "OvResultSetListener.h"
#include "OvRsQueryListener.h"
#include "OvSessionImpl.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvViewTask.h"

namespace OVIMPL {

OvLogger* OvViewData::s_plog = ovGetLogger(L"sdk.OvViewData");

// Hands the set's events to the view data. Runs with the set locked, on the
// thread of the query listener that delivered the change.
class OvViewRsListener : public OvResultSetListener {
public:
    explicit OvViewRsListener(OvViewData& data) : m_data(data) {}

    void objectAdded(OvDatastoreObject* object, bool) override { m_data.handleChange(object, 0); }
    void objectUpdated(OvDatastoreObject* object, bool) override { m_data.handleChange(object, 1); }
    void objectRemoved(OvDatastoreObject* object, bool) override { m_data.handleChange(object, 2); }
    void refVectorChange(OvDatastoreObject* owner, const OvString&, OvDatastoreObject* member, int change,
                         const OvRsMemberKey&, const OvRsMemberKey&, bool) override
    {
        m_data.handleMembershipChange(owner, member, change);
    }
    void updatesComplete() override { m_data.updatesComplete(); }

private:
    OvViewData& m_data;
};

class OvViewData::OpenQueryTask : public OvTask {
public:
    OpenQueryTask(OvQuery* query, OvQueryListener* listener, uint32_t notify)
        : m_query(query), m_listener(listener), m_notify(notify)
    {
    }

    void execute() override
    {
        try {
            m_query->open(m_listener, m_notify, false);
        } catch (const OvException& e) {
            OV_LOG(OvViewData::s_plog, 5, L"opening query \"" << m_query->getName() << L"\" failed: " << e);
        }
    }

private:
    OvQuery* m_query;
    OvQueryListener* m_listener;
    uint32_t m_notify;
};

struct OvViewData::QueryData {
    // Null for the query fed by the set's own listener.
    std::unique_ptr<OvRsQueryListener> listener;
    std::unique_ptr<OvQuery> query;
    // Owned here, not by the group: freeing it takes it out of the queue (or
    // waits for its run), so no opening reaches a query already gone.
    std::unique_ptr<OpenQueryTask> openTask;

    // Cancelled before it is freed: a worker could otherwise take it from
    // the queue while only its base is left.
    void dropOpenTask()
    {
        if (openTask) {
            openTask->cancel();
            openTask.reset();
        }
    }
    bool opened = false;
    bool oneShot = false;
    bool done = false;
    uint32_t notify = 0;
};

// Queries open here, off the caller's thread: opening asks the volume, which
// may wait on the network. Neither owning nor serial: each query data owns
// its task.
OvTaskGroup& openQueryGroup()
{
    static OvTaskGroup* const group = newStartedGroup(nullptr, false, false).release();
    return *group;
}

OvTaskGroup& foldersViewGroup()
{
    static OvTaskGroup* const group = newStartedGroup(nullptr, true).release();
    return *group;
}

OvViewData::OvViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session)
    : m_listener(listener), m_module(module), m_session(session)
{
}

OvViewData::~OvViewData()
{
    closeAll();
}

void OvViewData::closeAll()
{
    std::vector<std::unique_ptr<QueryData>> queries;
    std::unique_ptr<OvTaskGroup> cleanUp;
    std::unique_ptr<OvResultSet> resultSet;
    std::unique_ptr<OvViewRsListener> rsListener;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        queries.swap(m_queries);
        cleanUp = std::move(m_cleanUp);
        resultSet = std::move(m_resultSet);
        rsListener = std::move(m_rsListener);
        // A later openQueries starts afresh on a new set.
        m_firstQueryGiven = false;
        m_openQueries = 0;
    }
    // Outside the lock: stopping a listener waits for its running callback,
    // which may be completing a query under this lock.
    cleanUp.reset();
    for (auto& data : queries) {
        if (data->listener)
            data->listener->disable();
    }
    // Callbacks still queued for the program's thread are dropped rather
    // than waited for: that thread may be the one removing the view.
    if (resultSet)
        resultSet->getQueryListener()->disable();
    if (resultSet && rsListener)
        resultSet->removeListener(rsListener.get());
    for (auto& data : queries) {
        data->dropOpenTask();
        data->query->close();
        data->listener.reset();
        data->query.reset();
    }
    resultSet.reset();
}

void OvViewData::handleChange(OvDatastoreObject*, int) {}

void OvViewData::handleMembershipChange(OvDatastoreObject*, OvDatastoreObject*, int) {}

void OvViewData::notifyUpdatesComplete() {}

int OvViewData::memberChangeOf(int type)
{
    switch (type) {
    case OvResultSetListener::CHANGE_ADDED:
        return OV::OvFolderListener::MEMBER_ADDED;
    case OvResultSetListener::CHANGE_REMOVED:
        return OV::OvFolderListener::MEMBER_REMOVED;
    default:
        return 0;
    }
}

OvDsId OvViewData::userRoot()
{
    OvDsId root;
    OvDsIdManager::instance().getUserWorkingDsId(root);
    return root;
}

OvDatastoreSession* OvViewData::getDatastoreSession() const
{
    return m_session ? &m_session->getDatastoreSession() : nullptr;
}

OvResultSet* OvViewData::getResultSet()
{
    OvDatastoreSession* session = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_resultSet)
            return m_resultSet.get();
        session = getDatastoreSession();
    }
    if (!session)
        return nullptr;
    // Made and wired outside the lock: the set's callbacks take this lock
    // while the set holds its own, so this lock is never held while the set
    // is called.
    auto set = std::make_unique<OvResultSet>(session);
    auto listener = std::make_unique<OvViewRsListener>(*this);
    set->addListener(listener.get());
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_resultSet) {
            m_resultSet = std::move(set);
            m_rsListener = std::move(listener);
            return m_resultSet.get();
        }
    }
    // Another thread made one first: this one, which no query feeds, goes.
    set->removeListener(listener.get());
    OvResultSet* made = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        made = m_resultSet.get();
    }
    return made;
}

std::unique_ptr<OvQuery> OvViewData::newQuery(const OvString& name) const
{
    auto query = std::make_unique<OvQuery>(getDatastoreSession(), OvPath(), 0);
    query->setName(name);
    return query;
}

void OvViewData::addQuery(std::unique_ptr<OvQuery> query, bool oneShot, uint32_t notify)
{
    if (query->getPath().isEmpty())
        query->setPath(userRoot());
    auto data = std::make_unique<QueryData>();
    data->query = std::move(query);
    data->oneShot = oneShot;
    data->notify = notify;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_queries.push_back(std::move(data));
}


void OvViewData::openQueries()
{
    OvResultSet* set = getResultSet();
    if (!set)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& data : m_queries) {
        if (data->opened)
            continue;
        OvQueryListener* listener = nullptr;
        if (!m_firstQueryGiven) {
            listener = set->getQueryListener();
            m_firstQueryGiven = true;
        } else {
            data->listener = std::make_unique<OvRsQueryListener>(*set);
            listener = data->listener.get();
        }
        ++m_openQueries;
        data->opened = true;
        data->openTask = std::make_unique<OpenQueryTask>(data->query.get(), listener, data->notify);
        openQueryGroup().addTask(data->openTask.get());
    }
}

void OvViewData::runOnce(std::unique_ptr<OvQuery> query)
{
    OvResultSet* set = getResultSet();
    if (!set)
        return;
    if (query->getPath().isEmpty())
        query->setPath(userRoot());
    ++m_openQueries;
    std::shared_ptr<OvQuery> shared(std::move(query));
    auto listener = std::make_shared<std::unique_ptr<OvRsQueryListener>>(std::make_unique<OvRsQueryListener>(*set));
    foldersViewGroup().addTask(new OvViewTask([shared, listener] {
        try {
            shared->execute(listener->get(), OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
        } catch (const OvException& e) {
            OV_LOG(OvViewData::s_plog, 5, L"query \"" << shared->getName() << L"\" failed: " << e);
        }
        listener->reset();
    }));
}

bool OvViewData::addObject(const OvPath& path)
{
    OvResultSet* set = getResultSet();
    OvDatastoreSession* session = getDatastoreSession();
    if (!set || !session || path.isEmpty())
        return false;
    std::unique_ptr<OvDatastoreObject> object;
    int32_t status = -1;
    try {
        status = session->getObject(object, path);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 6, L"addObject: " << path << L" not loaded: " << e);
        return false;
    }
    if (status != 0 || !object)
        return false;
    return set->waitForObject(std::move(object)) != nullptr;
}

void OvViewData::updatesComplete()
{
    if (m_openQueries.fetch_sub(1) != 1)
        return;
    bool anyDone = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (auto& data : m_queries) {
            if (data->oneShot && data->opened && !data->done) {
                data->done = true;
                anyDone = true;
            }
        }
        if (anyDone) {
            if (!m_cleanUp)
                m_cleanUp = newStartedGroup(getDatastoreSession()->getTaskManager(), true);
            // Not here: closing a query waits for its listener's callbacks,
            // and this is one of them.
            m_cleanUp->addTask(new OvViewTask([this] { cleanUpDoneQueries(); }, m_cleanUp->getManager()));
        }
    }
    if (!m_notified.exchange(true))
        notifyUpdatesComplete();
}

void OvViewData::cleanUpDoneQueries()
{
    std::vector<std::unique_ptr<QueryData>> done;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto split = std::stable_partition(m_queries.begin(), m_queries.end(),
                                           [](const std::unique_ptr<QueryData>& data) { return !data->done; });
        for (auto it = split; it != m_queries.end(); ++it)
            done.push_back(std::move(*it));
        m_queries.erase(split, m_queries.end());
    }
    OvResultSet* set = getResultSet();
    for (auto& data : done) {
        data->dropOpenTask();
        if (data->listener) {
            data->listener->disable();
            data->query->close();
        } else if (set) {
            // The set's own listener stays with the set: only its query goes.
            // On the only thread that runs the set's callbacks (the program's,
            // under a manual policy) the close drops those still queued
            // behind this task instead of waiting there for them, as the
            // other queries' listeners drop theirs above.
            data->query->close();
        }
    }
}

} // namespace OVIMPL
