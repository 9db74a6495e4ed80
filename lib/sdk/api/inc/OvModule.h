// A feature module the program creates through the factory and adds to its
// client, which starts it with every new session and stops it when the
// session ends. The program deletes its modules after the client.
#pragma once

namespace OV {

class OvSession;

class OvModule {
public:
    enum OvModuleStatus {
        OV_MODULE_OK = 0,
        // The session given to start was not made by the core.
        OV_MODULE_FOREIGN_SESSION = 1,
    };

    virtual ~OvModule() = default;
    virtual OvModuleStatus start(OvSession* session) = 0;
    virtual OvModuleStatus stop() = 0;
    virtual bool isReady() = 0;
};

} // namespace OV
