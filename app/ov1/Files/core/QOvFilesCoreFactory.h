#pragma once

namespace OV {
class OvFileModule;
class OvFolderModule;
class OvFsSyncModule;
class OvLogRequestModule;
class OvSession;
class OvThreadNotificationHelper;
class OvThreadNotificationPolicy;
} // namespace OV

// Where the Files plug-in's core modules come from: the core's factory,
// unless a test installed its own for its lifetime. Installed on the GUI
// thread while no task runs; read from task threads.
class QOvFilesCoreFactory
{
public:
    QOvFilesCoreFactory() = default;
    QOvFilesCoreFactory(const QOvFilesCoreFactory&) = delete;
    QOvFilesCoreFactory& operator=(const QOvFilesCoreFactory&) = delete;
    virtual ~QOvFilesCoreFactory();

    virtual OV::OvFileModule* createFileModule();
    virtual OV::OvFolderModule* createFolderModule();
    virtual OV::OvFsSyncModule* createFsSyncModule();
    virtual OV::OvLogRequestModule* createLogRequestModule();
    // A datastore task's own manual policy (taking the helper over) and the
    // session on it; called on the task's worker thread.
    virtual OV::OvThreadNotificationPolicy* createNotificationPolicy(OV::OvThreadNotificationHelper* helper);
    virtual OV::OvSession* createSession(OV::OvThreadNotificationPolicy* policy);

    // The installed factory, else the core's.
    static QOvFilesCoreFactory& current();
    // Null goes back to the core's.
    static void install(QOvFilesCoreFactory* factory);
};
