#pragma once

namespace OV {
class OvFileModule;
class OvFolderModule;
class OvFsSyncModule;
class OvLogRequestModule;
} // namespace OV

// Where the Files plug-in's core modules come from: the core's factory,
// unless a test installed its own for its lifetime. GUI thread only.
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

    // The installed factory, else the core's.
    static QOvFilesCoreFactory& current();
    // Null goes back to the core's.
    static void install(QOvFilesCoreFactory* factory);
};
