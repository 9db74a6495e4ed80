/*
 * Records user logins in the datastore in the background, on proxy servers only. Starting builds a
 * one-thread task manager, a task group and a superuser session. Each reported login becomes a
 * task that loads the user's login record, or makes a new one, adds the login and saves it.
 * Stopping takes the three objects out under the lock and shuts them down outside it. The running
 * flag, guarded by the same lock, tells whether logins are accepted.
 */
#include "OvLoginRecorder.h"

#include <ace/Guard_T.h>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvLoginRecord.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

OvLogger* OvLoginRecorder::s_plog = ovGetLogger(L"datastore.login_recorder");

namespace {

ACE_Thread_Mutex s_loginRecorderCreationLock;
using MutexGuard = ACE_Guard<ACE_Thread_Mutex>;

class OvRecordLoginTask : public OvTask {
public:
    // The session is kept by reference, so it has to outlive the task; stop() ensures this by
    // stopping the group before it closes the session.
    OvRecordLoginTask(OvDatastoreSession& session, OvTaskManager* manager, uint32_t userId, const OvString& agentName,
                      const OvString& agentHostInfo)
        : OvTask(0, manager), m_session(session), m_userId(userId), m_agentName(agentName),
          m_agentHostInfo(agentHostInfo)
    {
    }

    void execute() override
    {
        OvLogger* log = OvLoginRecorder::s_plog;
        OvDsId path;
        OvDsIdManager::instance().getLoginRecordDsId(static_cast<int32_t>(m_userId), path);
        std::unique_ptr<OvDatastoreObject> object;
        const int32_t status = m_session.getObject(object, path);
        std::unique_ptr<OvLoginRecord> record;
        // Status 1 is taken as "no record yet" and leads to a fresh one. Another nonzero status
        // ends the task unsaved, so that a failed read cannot replace an existing login history
        // with an almost empty record.
        if (status == 1) {
            OV_LOG(log, 8, L"initializing new login record at " << path);
            record = std::make_unique<OvLoginRecord>();
            record->setPath(path);
        } else if (status != 0) {
            OV_LOG(log, 5, L"login record lookup at " << path << L" failed with status " << status);
            return;
        } else {
            // The cast does not transfer ownership. On a wrong type the record is null and the
            // object still frees what was loaded; on success both pointers hold the same object
            // until release() below, without which it would be deleted twice.
            record.reset(dynamic_cast<OvLoginRecord*>(object.get()));
            if (!record) {
                OV_LOG(log, 5, L"invalid/corrupt login record at " << path);
                return;
            }
            object.release();
        }
        record->addLogin(m_agentName, m_agentHostInfo);
        const int32_t saved = m_session.saveObject(*record, 0);
        if (saved != 0) {
            OV_LOG(log, 5, L"save failed at " << path << L" with status " << saved);
            return;
        }
        OV_LOG(log, 8, L"succesfully recorded login at " << path << L" from agent " << m_agentName << L" / "
                                                         << m_agentHostInfo);
    }

private:
    OvDatastoreSession& m_session;
    uint32_t m_userId;
    OvString m_agentName;
    OvString m_agentHostInfo;
};

} // namespace

OvLoginRecorder& OvLoginRecorder::instance()
{
    static OvLoginRecorder* s_instance = nullptr;
    MutexGuard guard(s_loginRecorderCreationLock);
    if (!s_instance)
        s_instance = new OvLoginRecorder(); // kept until process exit
    return *s_instance;
}

OvLoginRecorder::OvLoginRecorder() : OvLifecycleListener(L"OvLoginRecorder") {}

OvLoginRecorder::~OvLoginRecorder() { stop(); }

void OvLoginRecorder::start()
{
    MutexGuard guard(m_lock);
    if (m_running)
        return;
    // On other server types the running flag stays false, so recordLogin() and stop() return
    // without touching the objects that were not created.
    if (OvVolumeManager::instance()->getServerType() != L"proxy") {
        OV_LOG(s_plog, 6, L"not running (non-proxy server type)");
        return;
    }
    m_taskManager = std::make_unique<OvThreadTaskManager>(L"OvLoginRecorder", nullptr);
    // One thread keeps the load, add and save of two tasks from interleaving; otherwise two quick
    // logins of one user could both load the same record and the later save would lose a login.
    m_taskManager->setNumThreads(1);
    m_taskManager->start();
    m_taskGroup = std::make_unique<OvTaskGroup>(m_taskManager.get(), true, true);
    m_taskGroup->start();
    m_session = std::make_unique<OvDatastoreSession>(m_taskManager.get());
    OvAuthToken token;
    token.setAgentName(L"OvLoginRecorder");
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    m_session->open(token);
    // Set last, so that the recorder still counts as stopped if a step above throws.
    m_running = true;
}

void OvLoginRecorder::stop()
{
    std::unique_ptr<OvTaskGroup> group;
    std::unique_ptr<OvThreadTaskManager> manager;
    std::unique_ptr<OvDatastoreSession> session;
    {
        MutexGuard guard(m_lock);
        if (!m_running)
            return;
        // Cleared in the same locked section as the moves, so of two concurrent stop() calls just
        // one shuts the objects down.
        m_running = false;
        group = std::move(m_taskGroup);
        manager = std::move(m_taskManager);
        session = std::move(m_session);
    }
    // Outside the lock: a recording in progress finishes before the group
    // lets go, and a report arriving meanwhile finds the recorder stopped.
    group->stop();
    group.reset();
    session->close();
    manager->stop();
}

void OvLoginRecorder::recordLogin(uint32_t userId, const OvString& agentName, const OvString& agentHostInfo)
{
    // Held until the task is added: stop() cannot take the group and session away between the
    // check and their use.
    MutexGuard guard(m_lock);
    if (!m_running)
        return;
    OV_LOG(s_plog, 7, L"recordLogin: uid " << userId << L" from agent " << agentName << L" / " << agentHostInfo);
    m_taskGroup->addTask(
        new OvRecordLoginTask(*m_session, m_taskManager.get(), userId, agentName, agentHostInfo)); // group owns it
}

bool OvLoginRecorder::isRunning()
{
    MutexGuard guard(m_lock);
    return m_running;
}

void OvLoginRecorder::waitForRecordings()
{
    OvTaskGroup* group = nullptr;
    {
        MutexGuard guard(m_lock);
        if (!m_running)
            return;
        group = m_taskGroup.get();
    }
    group->waitForAllTasks();
}
