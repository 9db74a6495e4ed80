// A datastore session opened for user 7 on an in-memory volume (volume id
// 7), with a task manager of its own: the real session and records above a
// volume, for tests of the layers that save and read through a session.
#pragma once

#include <memory>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvTestMemVolume.h"
#include "OvThreadTaskManager.h"

class OvTestMemSession {
public:
    explicit OvTestMemSession(int workers = 1)
        : m_manager(std::make_unique<OvThreadTaskManager>(L"mem_session_test", nullptr))
    {
        m_manager->setNumThreads(workers);
        m_manager->start();
        m_session = std::make_unique<OvDatastoreSession>(&m_volume, m_manager.get());
        OvAuthToken token;
        token.setUserId(7);
        m_session->open(token, 1);
    }
    ~OvTestMemSession()
    {
        m_session.reset();
        m_manager->stop();
    }
    OvTestMemSession(const OvTestMemSession&) = delete;
    OvTestMemSession& operator=(const OvTestMemSession&) = delete;

    OvDatastoreSession& session() { return *m_session; }
    OvTestMemVolume& volume() { return m_volume; }

private:
    OvTestMemVolume m_volume{7};
    std::unique_ptr<OvThreadTaskManager> m_manager;
    std::unique_ptr<OvDatastoreSession> m_session;
};
