// A fixed set of storage-service sessions handed out in turn. The pool lock
// covers only the choice of the next session; each session's own lock
// serialises its requests, so at most count requests run at once and further
// callers queue on the session they were given. Owned by the storage service
// provider; any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvStorageServiceSession.h"

class OvStorageServiceSessionPool {
public:
    // Throws when a session cannot be made.
    explicit OvStorageServiceSessionPool(size_t count);
    ~OvStorageServiceSessionPool();

    // The session after the one handed out last (cyclic, from the first).
    OvStorageServiceSession& nextSession();
    size_t getCount() const { return m_sessions.size(); }
    OvStorageServiceSession& getSession(size_t index) { return *m_sessions.at(index); }
    void setUserAgent(const std::string& agent);

private:
    ACE_Thread_Mutex m_lock;
    size_t m_next = 0;
    std::vector<std::unique_ptr<OvStorageServiceSession>> m_sessions;
};
