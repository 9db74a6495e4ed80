/*
 * Creates the Files plug-in's core objects through virtual methods that by default forward to
 * OvFactory. Callers reach them through current(), which prefers the installed factory, so a
 * subclass can replace single objects and inherit the rest.
 */
#include "QOvFilesCoreFactory.h"

#include "OvFactory.h"
#include "OvFileModule.h"
#include "OvFolderModule.h"
#include "OvFsSyncModule.h"
#include "OvLogRequestModule.h"
#include "OvSession.h"
#include "OvThreadNotificationHelper.h"
#include "OvThreadNotificationPolicy.h"

namespace {

// Borrowed, never deleted here: whoever installs a factory must install null or another one before
// destroying it, or current() would return a dangling reference.
QOvFilesCoreFactory* s_installedFilesFactory = nullptr;

} // namespace

QOvFilesCoreFactory::~QOvFilesCoreFactory() = default;

OV::OvFileModule* QOvFilesCoreFactory::createFileModule()
{
    return OV::OvFactory::createFileModule();
}

OV::OvFolderModule* QOvFilesCoreFactory::createFolderModule()
{
    return OV::OvFactory::createFolderModule();
}

OV::OvFsSyncModule* QOvFilesCoreFactory::createFsSyncModule()
{
    return OV::OvFactory::createFsSyncModule();
}

OV::OvLogRequestModule* QOvFilesCoreFactory::createLogRequestModule()
{
    return OV::OvFactory::createLogRequestModule();
}

OV::OvThreadNotificationPolicy* QOvFilesCoreFactory::createNotificationPolicy(OV::OvThreadNotificationHelper* helper)
{
    return OV::OvFactory::createManualNotificationPolicy(helper);
}

OV::OvSession* QOvFilesCoreFactory::createSession(OV::OvThreadNotificationPolicy* policy)
{
    return OV::OvFactory::createSession(policy);
}

QOvFilesCoreFactory& QOvFilesCoreFactory::current()
{
    // Built once even if several threads get here first, as C++ guarantees for local statics.
    static QOvFilesCoreFactory core;
    return s_installedFilesFactory ? *s_installedFilesFactory : core;
}

void QOvFilesCoreFactory::install(QOvFilesCoreFactory* factory)
{
    s_installedFilesFactory = factory;
}
