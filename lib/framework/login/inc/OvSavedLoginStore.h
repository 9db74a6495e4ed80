// Where the login manager keeps the saved login: the local volume, which the
// datastore owns above this module. The datastore implements this and
// installs it in the login manager at start-up; without one, nothing is saved
// and a restarted client asks for credentials again.
//
// The login manager calls hasSession under its lock (so the store's own lock
// comes after it), and openSession, closeSession, load and save with its lock
// released: those reach the volume manager and the volume, whose open asks
// the login manager for the login.
#pragma once

#include <functional>

class OvLoginInfo;

class OvSavedLoginStore {
public:
    virtual ~OvSavedLoginStore() = default;

    // Opens a session on the open local volume that holds the saved login,
    // replacing an earlier one; false (logged) when there is none.
    virtual bool openSession() = 0;
    virtual bool hasSession() = 0;
    virtual void closeSession() = 0;

    // True with the saved login in out; false when none is saved. Throws an
    // OvException when the volume fails.
    virtual bool load(OvLoginInfo& out) = 0;
    // Writes login as the saved login. Throws an OvException when the volume
    // refuses.
    virtual void save(const OvLoginInfo& login) = 0;

    // Runs work, which loads and saves the saved login, on the calling
    // thread, unless that thread must never wait on the volume (an event-loop
    // thread: it reads the replies a volume call may be waiting for); then
    // on a worker thread, after the work handed over before it. Called with
    // the login manager's lock held: it only queues, taking no lock but the
    // queue's own. Work that throws is logged there.
    virtual void runWhereTheVolumeMayBlock(std::function<void()> work) { work(); }
};
