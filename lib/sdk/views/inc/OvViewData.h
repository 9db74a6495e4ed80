// The core side of every view the folder module hands out: the view's live
// queries, the result set they feed and the translation of the set's events
// into calls of the program's folder listener. The kinds below add their
// queries and their routing. Queries open on workers of the shared thread
// task manager; the set's events (and so the listener calls) arrive on the
// task manager of the view's session, the program's notification thread.
// Owned by the folder module's view list; owns its OV:: view.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "OvDsId.h"
#include "OvPath.h"
#include "OvString.h"

class OvDatastoreObject;
class OvDatastoreSession;
class OvLogger;
class OvQuery;
class OvResultSet;
class OvRsQueryListener;
class OvTaskGroup;
class OvWorkspace;

namespace OV {
class OvFolderListener;
class OvView;
} // namespace OV

namespace OVIMPL {

class OvFolderModuleImpl;
class OvSessionImpl;
class OvViewRsListener;

class OvViewData {
public:
    // Notify masks of the view queries: live records with their first
    // results, and live records without them (the folders view loads those
    // one level at a time instead).
    static constexpr uint32_t kNotifyLive = 259;
    static constexpr uint32_t kNotifyLiveNoScan = 386;

    OvViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session);
    virtual ~OvViewData();
    OvViewData(const OvViewData&) = delete;
    OvViewData& operator=(const OvViewData&) = delete;

    virtual OV::OvView* getView() = 0;
    // change: 0 added, 1 updated, 2 removed.
    virtual void handleChange(OvDatastoreObject* object, int change);
    // type: the result set's reference-vector change (1 added, 2 removed).
    virtual void handleMembershipChange(OvDatastoreObject* owner, OvDatastoreObject* member, int type);
    // One query reported its first results complete.
    virtual void updatesComplete();
    virtual void notifyUpdatesComplete();

    // Registers every query not opened yet with the set and opens it.
    void openQueries();
    // Loads the object at path into the set and waits until it holds it.
    bool addObject(const OvPath& path);
    // The view's set (made on first use); null without a session.
    OvResultSet* getResultSet();
    OvDatastoreSession* getDatastoreSession() const;
    OvSessionImpl* getSession() const { return m_session; }
    OvFolderModuleImpl* getModule() const { return m_module; }
    OV::OvFolderListener* getListener() const { return m_listener; }
    bool isUpdatesCompleteNotified() const { return m_notified.load(); }

    // The membership change code the listener hears for the set's type: 1 → 3,
    // 2 → 4, anything else 0 (no call).
    static int memberChangeOf(int type);
    // The user's working folder, the path of every view query.
    static OvDsId userRoot();

    static OvLogger* s_plog;

protected:
    // A query on the view's session under the user's root, named name.
    std::unique_ptr<OvQuery> newQuery(const OvString& name) const;
    // Kept until the view goes (oneShot: until every query completed).
    void addQuery(std::unique_ptr<OvQuery> query, bool oneShot, uint32_t notify);
    // Run once on the folders-view group, then dropped; counts as open until
    // its results are in.
    void runOnce(std::unique_ptr<OvQuery> query);
    // Binds a session later (the workspaces view gets its own at start).
    void bindSession(OvSessionImpl* session) { m_session = session; }
    // The base's completion step, without the kind's own rules.
    void baseUpdatesComplete() { OvViewData::updatesComplete(); }
    // Closes the queries and drops the set; the kinds call it first in their
    // destructors, so no callback reaches a half-destroyed kind.
    void closeAll();

    OV::OvFolderListener* m_listener;

private:
    struct QueryData;
    class OpenQueryTask;

    void cleanUpDoneQueries();

    OvFolderModuleImpl* m_module;
    OvSessionImpl* m_session;
    // Guards the set's pointer and the query list: queries open from the
    // program's thread, complete on the set's and are cleaned up on the
    // clean-up group's. Lock order: the set's own lock, then this one (the
    // set calls its listeners with its lock held). Nothing under this lock
    // calls into the set.
    std::recursive_mutex m_lock;
    std::unique_ptr<OvResultSet> m_resultSet;
    std::unique_ptr<OvViewRsListener> m_rsListener;
    std::vector<std::unique_ptr<QueryData>> m_queries;
    std::unique_ptr<OvTaskGroup> m_cleanUp;
    bool m_firstQueryGiven = false;
    std::atomic<int> m_openQueries{0};
    std::atomic<bool> m_notified{false};
};

// The group the views' queries open on, and on which they are registered
// with their volume once its tasks have all run.
OvTaskGroup& openQueryGroup();

// The folders-view group: one-time queries and the deferred deletion of
// removed folders views run there one after another.
OvTaskGroup& foldersViewGroup();

} // namespace OVIMPL
