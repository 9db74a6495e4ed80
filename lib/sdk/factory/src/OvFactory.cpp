/*
 * Creates the SDK's implementation objects and returns them as their abstract interfaces. A
 * notification policy comes first, as a client or session is built on one; the modules and login
 * objects need no arguments. The factory keeps no pointer to what it makes, so releasing it is
 * left to the caller. Creating an on-demand policy, a client or a session can yield null.
 */
#include "OvFactory.h"

#include "OvAuthInfoImpl.h"
#include "OvBackgroundNotificationPolicy.h"
#include "OvClientImpl.h"
#include "OvFolderModuleImpl.h"
#include "OvFsSyncModuleImpl.h"
#include "OvContactModuleImpl.h"
#include "OvFileModuleImpl.h"
#include "OvLogRequestModuleImpl.h"
#include "OvManualAuthHandlerImpl.h"
#include "OvManualNotificationPolicy.h"
#include "OvOnDemandNotificationPolicy.h"
#include "OvQuotaModuleImpl.h"
#include "OvSessionImpl.h"
#include "OvSharingModuleImpl.h"
#include "OvTaskNotificationPolicy.h"
#include "OvURLModuleImpl.h"

namespace OV {

OvThreadNotificationPolicy* OvFactory::createBackgroundNotificationPolicy()
{
    return new OVIMPL::OvBackgroundNotificationPolicy();
}

OvThreadNotificationPolicy* OvFactory::createOnDemandNotificationPolicy(unsigned long a, void* descriptor,
                                                                        unsigned int b)
{
    // Null when no wake-up descriptor could be made. Otherwise a non-null descriptor must point to
    // an int, which receives it; create ignores a and b.
    return OVIMPL::OvOnDemandNotificationPolicy::create(a, descriptor, b);
}

OvThreadNotificationPolicy* OvFactory::createManualNotificationPolicy(OvThreadNotificationHelper* helper)
{
    // The policy takes the helper over and lets go of it in its destructor. With a null helper
    // nothing announces queued callbacks, so the program must call processNotifications by itself.
    return new OVIMPL::OvManualNotificationPolicy(helper);
}

OvClient* OvFactory::createClient(OvThreadNotificationPolicy* policy)
{
    // The client queues its callbacks on the policy's task manager, which
    // only the core's own policies have.
    auto* own = dynamic_cast<OVIMPL::OvTaskNotificationPolicy*>(policy);
    // The cast also yields null for a null policy, so both cases end in a null client.
    return own ? new OVIMPL::OvClientImpl(own) : nullptr;
}

OvSession* OvFactory::createSession(OvThreadNotificationPolicy* policy)
{
    // The session queues its callbacks on the policy's task manager, which
    // only the core's own policies have.
    auto* own = dynamic_cast<OVIMPL::OvTaskNotificationPolicy*>(policy);
    // The constructor reads the login manager and opens the datastore session, so the login data
    // must be in place before this call.
    return own ? new OVIMPL::OvSessionImpl(own) : nullptr;
}

OvAuthInfo* OvFactory::createAuthInfo()
{
    // Holds the same default values that setCredentials falls back to when given null.
    return new OVIMPL::OvAuthInfoImpl();
}

OvManualAuthHandler* OvFactory::createManualAuthHandler()
{
    return new OVIMPL::OvManualAuthHandlerImpl();
}

OvQuotaModule* OvFactory::createQuotaModule()
{
    return new OVIMPL::OvQuotaModuleImpl();
}

OvLogRequestModule* OvFactory::createLogRequestModule()
{
    return new OVIMPL::OvLogRequestModuleImpl();
}

OvURLModule* OvFactory::createURLModule()
{
    return new OVIMPL::OvURLModuleImpl();
}

OvSharingModule* OvFactory::createSharingModule()
{
    return new OVIMPL::OvSharingModuleImpl();
}

OvContactModule* OvFactory::createContactModule()
{
    // The module's ready flag starts out false; it gets its session through start(), not here.
    return new OVIMPL::OvContactModuleImpl();
}

OvFileModule* OvFactory::createFileModule()
{
    return new OVIMPL::OvFileModuleImpl();
}

OvFolderModule* OvFactory::createFolderModule()
{
    return new OVIMPL::OvFolderModuleImpl();
}

OvFsSyncModule* OvFactory::createFsSyncModule()
{
    return new OVIMPL::OvFsSyncModuleImpl();
}

} // namespace OV
