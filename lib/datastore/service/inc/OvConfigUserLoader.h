// Creates the users listed in the configuration's "user_database" section,
// so that a service starts with known accounts. Loading hashes each clear
// password with a fresh random salt at once (the clear text is never kept or
// logged); starting creates every listed user that does not exist yet
// through the authentication manager and sets its file quota. One instance
// per process, created on first use and kept until process exit; runs on the
// thread that configures and starts the lifecycle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvString.h"

class OvLogger;
class OvUser;

class OvConfigUserLoader : public OvConfigListener, public OvLifecycleListener {
public:
    // The two placeholder accounts of the service, with their fixed ids.
    static const wchar_t* const kUnresolvedShareUser;
    static const wchar_t* const kUnresolvedContactUser;
    static constexpr int32_t kUnresolvedShareUserId = 2;
    static constexpr int32_t kUnresolvedContactUserId = 3;

    static OvConfigUserLoader& instance();
    ~OvConfigUserLoader() override;

    // Replaces the loaded users with those of "user_database"; creates none.
    void configure(const OvConfigElement& root) override;
    // Loads, then creates.
    void reconfigure(const OvConfigElement& root) override;

    void initialize() override {}
    void start() override;
    void stop() override {}
    void cleanup() override {}

    // Creates every loaded user whose user name is not known yet; a failure
    // is logged and the next user is tried.
    void createUsers();

    size_t getUserCount() const { return m_users.size(); }
    const OvUser& getUser(size_t index) const { return *m_users[index]; }
    int64_t getFileQuota(size_t index) const { return m_fileQuotas[index]; }
    const OvString& getDomain() const { return m_domain; }

    static OvLogger* s_plog;

private:
    OvConfigUserLoader();

    std::vector<std::unique_ptr<OvUser>> m_users;
    std::vector<int64_t> m_fileQuotas;
    OvString m_domain;
};
