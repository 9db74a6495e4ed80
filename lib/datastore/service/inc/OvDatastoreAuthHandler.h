// The service's user directory for its user domain: checks login hashes
// against the user records kept in the root bucket, finds users by user name,
// id or display name, and creates (with an id, a volume and the new-user
// records), updates and deletes them. One instance per process, created on
// first use and kept until process exit. Registered with the authentication
// manager when started; called on the callers' threads (authentication tasks,
// event-loop threads, the start-up thread) with no lock of its own: the
// session and the datastore serialise what needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "OvAuthHandler.h"
#include "OvConfigListener.h"
#include "OvDsId.h"
#include "OvLifecycleListener.h"
#include "OvString.h"
#include "OvUserVolumeLookup.h"

class OvDatastoreSession;
class OvLogger;
class OvTestOp;
class OvUser;
class OvUserBootstrap;

class OvDatastoreAuthHandler : public OvAuthHandler,
                               public OvConfigListener,
                               public OvLifecycleListener,
                               public OvUserVolumeLookup {
public:
    // The user domain the service serves unless configured otherwise.
    static const wchar_t* const kDefaultUserDomain;
    // The file quota every new user starts with.
    static constexpr int64_t kInitialFileQuota = 0x40000000;

    static OvDatastoreAuthHandler& instance();
    ~OvDatastoreAuthHandler() override;

    // "auth_handler": passthrough (default false). Passthrough lets every
    // login in unchecked, so it is refused unless "passthrough_for_tests" is
    // also set (OvConfigElementException).
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override {}

    void initialize() override {}
    // Opens the session, registers the new-user steps "acls", "contacts" and
    // "quota", registers with the authentication manager, then becomes the
    // volume manager's user lookup: the users whose buckets it maps live in
    // this handler's domain, which a service's own login domain (empty on a
    // server host) is not.
    void start() override;
    void stop() override {}
    // Leaves the volume manager, then closes the session.
    void cleanup() override;

    // The volume of the stored user with that id, from its record.
    bool getUserVolumeId(int32_t userId, uint32_t& volumeId) override;

    int32_t authenticate(const OvAuthCredentials& credentials, OvAuthToken& token) override;
    bool getUser(const OvString& userName, OvObject*& user) override;
    bool getUserById(uint32_t userId, OvObject*& user) override;
    bool getUserByDisplayName(const OvString& displayName, OvObject*& user) override;
    // Takes the next id from the user counter unless one is requested, binds
    // the user to a volume, runs the new-user steps and saves the record. A
    // creation that fails removes what it wrote of the user.
    bool createUser(OvObject& user) override;
    void updateUser(OvObject& user) override;
    void deleteUser(OvObject& user, bool deleteObjects) override;

    // Every record the new-user steps write into a user's bucket.
    static std::vector<OvDsId> newUserRecordPaths(int32_t userId);

    // The handler's own session, opened with the superuser's token while the
    // handler runs: the new-user steps of other components write through it.
    OvDatastoreSession& session();

    const OvString& getDomain() const { return m_domain; }
    bool isPassthrough() const { return m_passthrough.load(); }

    static OvLogger* s_plog;

private:
    OvDatastoreAuthHandler();

    // The live user passing test. Status 0: the user; status 1: null. Other
    // statuses throw OvDatastoreException.
    std::unique_ptr<OvUser> getUserWithTest(std::unique_ptr<OvTestOp> test);
    void verifyUnique(const OvUser& user);
    void assignUserId(OvUser& user);
    void bindVolume(OvUser& user);
    // The user's bucket bound to the user's volume; false (logged) when that
    // volume is not mounted here.
    bool bindBucket(const OvUser& user);
    void saveUserRecord(OvUser& user);
    // The user is the stored user of its id, at the same path.
    bool isStoredUser(const OvUser* user);
    // Removes the records a failed creation may have written for the user.
    void removeNewUserRecords(int32_t userId);

    std::atomic<bool> m_passthrough{false};
    OvString m_domain;
    std::unique_ptr<OvDatastoreSession> m_session;
    std::vector<std::pair<OvString, std::unique_ptr<OvUserBootstrap>>> m_bootstraps;
};
