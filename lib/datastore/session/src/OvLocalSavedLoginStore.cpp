/*
 * Keeps one saved login as an object at a fixed path on a local volume, read and written through a
 * session opened with the superuser role. openSession has to succeed first: without a session load
 * returns false and save throws. Each load and save holds a Use, which shares the session and
 * counts itself in m_running; closeSession takes the session away and then waits for that count to
 * reach zero. m_lock guards the session pointer and the count. runWhereTheVolumeMayBlock runs work
 * directly or hands it to a worker, depending on the calling thread.
 */
#include "OvLocalSavedLoginStore.h"

#include <functional>
#include <utility>

#include <ace/Guard_T.h>

#include "OvAuthToken.h"
#include "OvBlockingWait.h"
#include "OvDatastoreLoginInfo.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

// The store speaks for the login manager: its lines belong there.
OvLogger* OvLocalSavedLoginStore::s_plog = ovGetLogger(L"framework.login_manager");

namespace {

using MutexGuard = ACE_Guard<ACE_Thread_Mutex>;

OvDsId loginInfoPath()
{
    OvDsId path;
    OvDsIdManager::instance().getLoginInfoDsId(path);
    return path;
}

// Saved-login work handed over by an event-loop thread.
class OvSavedLoginWork : public OvTask {
public:
    explicit OvSavedLoginWork(std::function<void()> work) : m_work(std::move(work)) {}
    void execute() override
    {
        // The thread that handed the work over has moved on, so a failure can only go to the log.
        try {
            m_work();
        } catch (const OvException& e) {
            OV_LOG(OvLocalSavedLoginStore::s_plog, 5, L"saving the login failed: " << e);
        }
    }

private:
    std::function<void()> m_work;
};

// One at a time, in the order handed over; kept until process exit, like the
// login manager whose work it runs.
OvTaskGroup& savedLoginWorkers()
{
    // Initialised once, on the first call, even when several threads arrive together.
    static OvTaskGroup* const s_group = [] {
        auto* group = new OvTaskGroup(nullptr, true, true);
        group->start();
        return group;
    }();
    return *s_group;
}

} // namespace

// The session for one load or save, counted as running until it ends.
class OvLocalSavedLoginStore::Use {
public:
    explicit Use(OvLocalSavedLoginStore& store) : m_store(store)
    {
        MutexGuard guard(m_store.m_lock);
        // The pointer and the count change under one lock, so closeSession either finds this use
        // counted or this use finds no session.
        m_session = m_store.m_session;
        if (m_session)
            ++m_store.m_running;
    }
    ~Use()
    {
        // Without a session nothing was counted, so there is nothing to take back.
        if (!m_session)
            return;
        MutexGuard guard(m_store.m_lock);
        if (--m_store.m_running == 0)
            m_store.m_idle.broadcast();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    OvDatastoreSession* get() const { return m_session.get(); }

private:
    OvLocalSavedLoginStore& m_store;
    std::shared_ptr<OvDatastoreSession> m_session;
};

OvLocalSavedLoginStore::~OvLocalSavedLoginStore() { closeSession(); }

bool OvLocalSavedLoginStore::openSession()
{
    const OvDsId path = loginInfoPath();
    OvVolume* volume = nullptr;
    try {
        volume = OvVolumeManager::instance()->getVolume(path);
    } catch (const OvException&) {
        OV_LOG(s_plog, 5, L"No volumes mounted.  Disabling session");
        return false;
    }
    // A null volume and a volume of another kind both end up as null here.
    auto* local = dynamic_cast<OvLocalVolume*>(volume);
    if (!local || !local->isOpen()) {
        OV_LOG(s_plog, 8, L"no local volumes mounted");
        return false;
    }
    OV_LOG(s_plog, 8, L"opening local session");
    // The saved login belongs to no user: the session is the system's own.
    auto session = std::make_shared<OvDatastoreSession>(local, nullptr);
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    session->open(token);
    std::shared_ptr<OvDatastoreSession> previous;
    {
        // The new session is published only after it has opened, so an exception from open()
        // leaves the earlier one in place. The old one is closed outside the lock.
        MutexGuard guard(m_lock);
        previous = std::move(m_session);
        m_session = std::move(session);
    }
    if (previous)
        previous->close();
    return true;
}

bool OvLocalSavedLoginStore::hasSession()
{
    MutexGuard guard(m_lock);
    return m_session != nullptr;
}

void OvLocalSavedLoginStore::closeSession()
{
    std::shared_ptr<OvDatastoreSession> session;
    {
        MutexGuard guard(m_lock);
        session = std::move(m_session);
        // New calls find no session; the running ones end on the volume,
        // which is still there.
        while (m_running > 0)
            m_idle.wait();
    }
    // Null when no session was open, so a second close, for instance from the destructor, does
    // nothing.
    if (session)
        session->close();
}

bool OvLocalSavedLoginStore::load(OvLoginInfo& out)
{
    const Use use(*this);
    OvDatastoreSession* current = use.get();
    if (!current)
        return false;
    const OvDsId path = loginInfoPath();
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = current->getObject(object, path);
    // Nothing saved yet is an ordinary answer, not an error; out stays untouched.
    if (status == OvVolume::VOL_STATUS_NOT_FOUND)
        return false;
    if (status != OvVolume::VOL_STATUS_OK)
        OV_THROW(OvVolumeException(L"Could not retrieve login object"));
    const auto* saved = dynamic_cast<const OvDatastoreLoginInfo*>(object.get());
    if (!saved)
        OV_THROW(OvVolumeException(L"Could not retrieve login object"));
    out = saved->getLoginInfo();
    return true;
}

void OvLocalSavedLoginStore::save(const OvLoginInfo& login)
{
    const Use use(*this);
    OvDatastoreSession* current = use.get();
    if (!current)
        OV_THROW(OvVolumeException(L"Could not save login object"));
    const OvDsId path = loginInfoPath();
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = current->getObject(object, path);
    if (status != OvVolume::VOL_STATUS_OK && status != OvVolume::VOL_STATUS_NOT_FOUND)
        OV_THROW(OvVolumeException(L"Could not save login object"));
    // After NOT_FOUND the object is null and so is the cast. Null together with OK means an object
    // of another type sits at the path, and that is refused rather than overwritten.
    auto* saved = dynamic_cast<OvDatastoreLoginInfo*>(object.get());
    if (status == OvVolume::VOL_STATUS_OK && !saved)
        OV_THROW(OvVolumeException(L"Could not save login object"));
    if (!saved) {
        object = std::make_unique<OvDatastoreLoginInfo>();
        // load looks under this same path, so a new object must carry it before it is saved.
        object->setPath(path);
        saved = static_cast<OvDatastoreLoginInfo*>(object.get());
    }
    saved->setLoginInfo(login);
    if (current->saveObject(*saved, 0) != OvVolume::VOL_STATUS_OK)
        OV_THROW(OvVolumeException(L"Could not save login object"));
}

void OvLocalSavedLoginStore::runWhereTheVolumeMayBlock(std::function<void()> work)
{
    // Work run here passes its exceptions to the caller; work handed over only logs them.
    if (OvBlockingWait::mayBlock()) {
        work();
        return;
    }
    OV_LOG(s_plog, 8, L"saved login work handed to a worker thread");
    // This returns before the work has run, so the work must own whatever it uses.
    savedLoginWorkers().addTask(new OvSavedLoginWork(std::move(work)));
}
