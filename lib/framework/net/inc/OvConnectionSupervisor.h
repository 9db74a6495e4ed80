// What a connection needs of whoever manages connections: to learn of new
// incoming ones, of successful and failed attempts, to initiate a delayed
// connect, and to run each teardown once on a thread of its own. The
// connection manager, which lives above this module, derives from it and
// installs itself; until then this base serves: it accepts every incoming
// connection, ignores attempt reports and runs teardowns on the shared thread
// task manager.
#pragma once

class OvConnection;
class OvLogger;
class OvTaskGroup;

class OvConnectionSupervisor {
public:
    OvConnectionSupervisor() = default;
    virtual ~OvConnectionSupervisor() = default;
    OvConnectionSupervisor(const OvConnectionSupervisor&) = delete;
    OvConnectionSupervisor& operator=(const OvConnectionSupervisor&) = delete;

    // The installed supervisor, else the built-in one. install returns the
    // one it replaces (null for the built-in); pass null to go back to it.
    static OvConnectionSupervisor& instance();
    static OvConnectionSupervisor* install(OvConnectionSupervisor* supervisor);

    // Whether the argument a socket was opened with is one of our acceptors,
    // which makes the connection an incoming one.
    virtual bool isOwnAcceptor(const void* arg);
    // Registers an accepted connection; false refuses it.
    virtual bool addNewConnection(OvConnection* connection);
    // An outgoing connection is open.
    virtual void reportSuccess(OvConnection* connection);
    // The connection is being torn down.
    virtual void removeConnection(OvConnection* connection);
    // The connection's socket is closed (its descriptor is free again).
    virtual void socketClosed(OvConnection*) {}
    // Queues the connection's tearDown on a thread that is not an event-loop
    // thread; called once per connection.
    virtual void scheduleTeardown(OvConnection* connection);
    // The delayed-connect timer fired: start the attempt.
    virtual void initiateConnection(OvConnection* connection);
    // A peer spoke an incompatible protocol version on a connection we made.
    virtual void setVersionIncompatible();

private:
    static OvTaskGroup& teardownGroup();
};
