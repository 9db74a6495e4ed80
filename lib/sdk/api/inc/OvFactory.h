// The one entry point into the core for an embedding program: every object
// the program holds from the core starts here. Each creator returns a new
// object the caller owns and deletes through its virtual destructor.
#pragma once

namespace OV {

class OvAuthInfo;
class OvClient;
class OvContactModule;
class OvFileModule;
class OvFolderModule;
class OvFsSyncModule;
class OvLogRequestModule;
class OvManualAuthHandler;
class OvQuotaModule;
class OvSession;
class OvSharingModule;
class OvThreadNotificationHelper;
class OvThreadNotificationPolicy;
class OvURLModule;

class OvFactory {
public:
    OvFactory() = delete;

    // Callbacks run on one thread of the core's pool; the program never drains.
    static OvThreadNotificationPolicy* createBackgroundNotificationPolicy();
    // Callbacks run on the creating thread when the program, having polled
    // the policy's descriptor readable, calls processNotifications. When
    // descriptor is not null it is an int* that receives that descriptor
    // (owned by the policy); the other two arguments have no effect. Null when
    // no descriptor could be made.
    static OvThreadNotificationPolicy* createOnDemandNotificationPolicy(unsigned long, void* descriptor,
                                                                       unsigned int);
    // Callbacks run when the program's helper has woken its notification
    // thread; the policy takes the helper over.
    static OvThreadNotificationPolicy* createManualNotificationPolicy(OvThreadNotificationHelper* helper);

    // Null unless the policy was made by one of the three creators above: the
    // core queues its callbacks on the policy's own task manager.
    static OvClient* createClient(OvThreadNotificationPolicy* policy);
    static OvSession* createSession(OvThreadNotificationPolicy* policy);

    static OvAuthInfo* createAuthInfo();
    static OvManualAuthHandler* createManualAuthHandler();

    static OvQuotaModule* createQuotaModule();
    static OvLogRequestModule* createLogRequestModule();
    static OvURLModule* createURLModule();
    static OvFolderModule* createFolderModule();
    // Register its migration listener before the client connects.
    static OvFsSyncModule* createFsSyncModule();
    static OvSharingModule* createSharingModule();
    static OvContactModule* createContactModule();
    static OvFileModule* createFileModule();
};

} // namespace OV
