// The client API's modules over a volume mounted at "/": the test user
// signed in, a session of the core on a manual policy drained by the test's
// own thread (drain), and the session's datastore session (store). The
// volume is the in-memory test volume, which keeps a record saved without a
// path at the session's default path, or (m_localVolume set before SetUp)
// the core's local volume on a memory database, which gives each such record
// a path of its own as the service does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvManualNotificationPolicy.h"
#include "OvPath.h"
#include "OvSessionImpl.h"
#include "OvTempDir.h"
#include "OvTestMemVolume.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvThreadTaskManager.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

class OvModuleTestSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvThreadTaskManager::instance()->start();
        ovVolumeTestLogin();
        std::unique_ptr<OvVolume> volume;
        if (m_localVolume)
            volume = ovOpenTestVolume(OvTestDbKind::Memory, m_dir);
        else
            volume = std::make_unique<OvTestMemVolume>(7);
        OvVolume* raw = volume.get();
        OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
        OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
        m_session = std::make_unique<OVIMPL::OvSessionImpl>(&m_policy);
    }
    void TearDown() override
    {
        m_session.reset();
        OvVolumeManager::instance()->dropVolumes();
        OvThreadTaskManager::instance()->stop();
    }

    OvDatastoreSession& store() { return m_session->getDatastoreSession(); }
    // Runs the session's callbacks on this thread until done holds (false
    // after the helper's time-out).
    bool drain(const std::function<bool()>& done) { return m_helper->drainUntil(m_policy, done); }

    // A path in the test user's bucket.
    static OvDsId userPath(const wchar_t* name)
    {
        OvDsId bucket;
        OvDsIdManager::instance().getWorkingDsId(kTestUserId, bucket);
        return OvDsId(OvPath(bucket.getPath() + L"/" + name));
    }

    bool m_localVolume = false;
    OvTempDir m_dir;
    OvTestOwnerThreadHelper* m_helper = new OvTestOwnerThreadHelper;
    OVIMPL::OvManualNotificationPolicy m_policy{m_helper};
    std::unique_ptr<OVIMPL::OvSessionImpl> m_session;
};
