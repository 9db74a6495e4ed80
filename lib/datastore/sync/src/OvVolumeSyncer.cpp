/*
 * Keeps a query and its listener open for one bucket of a sync set and can reopen them while
 * running. A restart request becomes a task on the syncer's own group, and that task closes the
 * old query and calls start() again. stop() clears m_running under m_lock, so a restart task that
 * gets the lock later does nothing.
 */
#include "OvVolumeSyncer.h"

#include <ace/Guard_T.h>

#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvSyncManager.h"
#include "OvSyncSet.h"
#include "OvTask.h"
#include "OvTaskGroup.h"

OvLogger* OvVolumeSyncer::s_plog = ovGetLogger(L"datastore.sync.vol_syncer");

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

class OvVolSyncerQueryRestartTask : public OvTask {
public:
    explicit OvVolSyncerQueryRestartTask(OvVolumeSyncer& syncer)
        : OvTask(1, syncer.getTaskGroup().getManager()), m_syncer(syncer)
    {
    }
    void execute() override { m_syncer.restartQuery(); }

private:
    OvVolumeSyncer& m_syncer;
};

OvVolumeSyncer::OvVolumeSyncer(OvSyncSet& set, const wchar_t* suffix, OvDatastoreSession* source,
                               OvDatastoreSession* destination, uint32_t syncFlags)
    : m_set(set),
      m_name(std::to_wstring(set.getBucket()) + suffix),
      m_source(source),
      m_destination(destination),
      m_syncFlags(syncFlags),
      m_taskGroup(std::make_unique<OvTaskGroup>(set.getManager().getTaskManager(), true, true))
{
    OvDsId working;
    OvDsIdManager::instance().getWorkingDsId(set.getBucket(), working);
    m_path = working;
    m_taskGroup->start();
}

OvVolumeSyncer::~OvVolumeSyncer()
{
    stop();
    m_taskGroup.reset();
    // stop() returns early when the syncer is not running, so a pair still held here is released
    // now.
    dropQuery(m_query, m_listener);
}

bool OvVolumeSyncer::isRunning()
{
    Guard guard(m_lock);
    return m_running;
}

bool OvVolumeSyncer::isInitialSyncComplete()
{
    Guard guard(m_lock);
    return m_initialSyncComplete;
}

void OvVolumeSyncer::dropQuery(std::unique_ptr<OvQuery>& query, std::unique_ptr<OvQueryListener>& listener)
{
    if (listener)
        listener->disable();
    if (query)
        query->close();
    // The query goes first because it was opened with a raw pointer to the listener.
    query.reset();
    listener.reset();
}

void OvVolumeSyncer::stop()
{
    std::unique_ptr<OvQuery> query;
    std::unique_ptr<OvQueryListener> listener;
    {
        Guard guard(m_lock);
        if (!m_running)
            return;
        m_running = false;
        // Moving the pair out under the lock leaves the members null, so the slow closing below
        // works on objects no other thread can reach through them.
        query = std::move(m_query);
        listener = std::move(m_listener);
    }
    // Outside the lock: a callback or restart still running on the sync
    // manager's thread may be waiting for it.
    if (listener)
        listener->disable();
    if (query)
        query->close();
    m_taskGroup->stop();
    dropQuery(query, listener);
}

void OvVolumeSyncer::initiateQueryRestart()
{
    Guard guard(m_lock);
    if (!m_running)
        return;
    OV_LOG(s_plog, 8, m_name << L" - initiating query restart");
    // The task needs m_lock to restart, so it cannot reopen anything until the purge below is
    // done.
    m_taskGroup->addTask(new OvVolSyncerQueryRestartTask(*this));
    if (m_listener) {
        OvTaskGroup* group = m_listener->getTaskGroup();
        OV_LOG(s_plog, 9,
               L"initiateQueryRestart: purging QL " << static_cast<const void*>(m_listener.get()) << L" TG "
                                                    << static_cast<const void*>(group));
        if (group)
            group->cancelPendingTasks(true);
    }
}

void OvVolumeSyncer::restartQuery()
{
    Guard guard(m_lock);
    if (!m_running)
        return;
    if (m_query)
        m_query->close();
    // m_lock is still held here; it is recursive, so start() may take it again on this thread.
    start();
}

void OvVolumeSyncer::openQuery(std::unique_ptr<OvQuery> query, std::unique_ptr<OvQueryListener> listener,
                               uint32_t mask)
{
    // The old pair must go before the members are overwritten, or the old listener would be freed
    // without being disabled.
    dropQuery(m_query, m_listener);
    m_query = std::move(query);
    m_listener = std::move(listener);
    m_query->open(m_listener.get(), mask, false);
}

void OvVolumeSyncer::handleExecComplete()
{
    // The set is called before m_lock is taken here.
    m_set.notifyInitialSyncComplete(this);
    Guard guard(m_lock);
    m_initialSyncComplete = true;
}
