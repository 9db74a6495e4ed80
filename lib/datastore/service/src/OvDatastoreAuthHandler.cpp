/*
 * Keeps user accounts as records in the datastore and answers logins, look-ups, creation, update
 * and deletion for one domain. The store is reached through one superuser session that start opens
 * and cleanup closes, so start has to run before the other calls can find a user. Look-ups all
 * pass through getUserWithTest, which skips removed users and turns a store failure into an
 * exception. Creation runs as a fixed sequence ending with the user record, and undoes its bucket
 * records when a step fails. The handler also tells the volume manager which volume a user's
 * bucket is on.
 */
#include "OvDatastoreAuthHandler.h"

#include <algorithm>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>
#include <openssl/crypto.h>

#include "OvAcl.h"
#include "OvAuthCredentials.h"
#include "OvAuthManager.h"
#include "OvAuthToken.h"
#include "OvBinary.h"
#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvConfigElement.h"
#include "OvContactGroup.h"
#include "OvDatastoreAllocator.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvHash.h"
#include "OvLog.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvLoginResult.h"
#include "OvMapOp.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvQuotaManager.h"
#include "OvTextUtil.h"
#include "OvUser.h"
#include "OvUserBootstrap.h"
#include "OvUserBootstrapManager.h"
#include "OvValidatorFactory.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

OvLogger* OvDatastoreAuthHandler::s_plog = ovGetLogger(L"datastore.auth_handler");
const wchar_t* const OvDatastoreAuthHandler::kDefaultUserDomain = L"orvantide.com";

namespace {

ACE_Thread_Mutex s_datastoreAuthHandlerCreationLock;
// The unsigned form of -1: a user whose id is -1 asks for one from the counter.
constexpr uint32_t kNoRequestedId = 0xFFFFFFFF;
const OvObjectType& userType()
{
    static const OvObjectType type(L"OvUser");
    return type;
}

// Takes the text by value, so the caller's string keeps its case.
OvString lowered(OvString text)
{
    toLowerInPlace(text);
    return text;
}

// Look-ups search under this id and saveUserRecord saves under it, so the two have to stay the
// same for a new user to be found.
OvDsId userRecordsDsId()
{
    OvDsId id;
    return OvDsIdManager::instance().getUserRecordsDsId(id);
}

// The identity of the service itself, user 0 with the superuser role; the agent name tells its
// session apart from others.
OvAuthToken serviceToken(const wchar_t* agentName)
{
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(agentName);
    return token;
}

// Saves every object (all of them, whatever the first ones return) and
// throws failure when any save did not succeed.
void saveAll(OvDatastoreSession& session, std::vector<OvDatastoreObject*> objects, const wchar_t* failure)
{
    bool failed = false;
    // The |= evaluates the save on each pass, where a || with failed on its left would skip the
    // saves after the first failure.
    for (OvDatastoreObject* object : objects)
        failed |= session.saveObject(*object, 0) != 0;
    if (failed)
        OV_THROW_L(OvDatastoreAuthHandler::s_plog, OvDatastoreException(failure));
}

// The new user's three share groups.
class OvContactBootstrap : public OvUserBootstrap {
public:
    // The step keeps a reference to the handler's session, so that session object must outlive it;
    // start reopens the same object instead of making a new one.
    explicit OvContactBootstrap(OvDatastoreSession& session) : m_session(session) {}
    void bootstrap(OvUser& user) override
    {
        const OvDsIdManager& ids = OvDsIdManager::instance();
        // The bucket is chosen by the user id, so assignUserId must have run before this step
        // does.
        const int32_t uid = user.getUserId();
        OvContactGroup accepted, pending, blocked;
        OvDsId path;
        accepted.setPath(ids.getAcceptedSharesDsId(uid, path));
        accepted.setDn(L"Accepted Shares");
        pending.setPath(ids.getPendingSharesDsId(uid, path));
        pending.setDn(L"Pending Shares");
        blocked.setPath(ids.getBlockedSharesDsId(uid, path));
        blocked.setDn(L"Blocked Shares");
        saveAll(m_session, {&accepted, &pending, &blocked}, L"contact group bootstrap failed");
    }

private:
    OvDatastoreSession& m_session;
};

// The new user's empty anonymous and public access lists.
class OvAclBootstrap : public OvUserBootstrap {
public:
    explicit OvAclBootstrap(OvDatastoreSession& session) : m_session(session) {}
    void bootstrap(OvUser& user) override
    {
        OvAcl anonymous, everyone;
        anonymous.setPath(OvAcl::getAnonPrincipal(user.getUserId()));
        anonymous.setDn(L"anonymous");
        everyone.setPath(OvAcl::getPublicPrincipal(user.getUserId()));
        everyone.setDn(L"public");
        saveAll(m_session, {&anonymous, &everyone}, L"acl bootstrap failed");
    }

private:
    OvDatastoreSession& m_session;
};

// The new user's file quota.
class UserQuotaBootstrap : public OvUserBootstrap {
public:
    // Works through the quota manager and so needs no session of its own, unlike the other two
    // steps.
    void bootstrap(OvUser& user) override
    {
        OV_LOG(OvDatastoreAuthHandler::s_plog, 6,
               L"initializing file quota to " << OvDatastoreAuthHandler::kInitialFileQuota << L" bytes");
        // A user without a quota record could store nothing: a quota that
        // cannot be set fails the creation instead of passing unnoticed.
        if (!OvQuotaManager::instance().setQuota(user.getUserId(), OvDatastoreAuthHandler::kInitialFileQuota)) {
            OV_LOG(OvDatastoreAuthHandler::s_plog, 5, L"Quota bootstrap failed");
            OV_THROW_L(OvDatastoreAuthHandler::s_plog, OvDatastoreException(L"quota bootstrap failed"));
        }
    }
};

// Removes every object a query delivers, as it arrives.
class UserObjectRemovalListener : public OvQueryListener {
public:
    explicit UserObjectRemovalListener(OvDatastoreSession& session) : OvQueryListener(&session), m_session(session) {}
    // Cancelled in this destructor, not left to the base's, because handleUpdate and m_session are
    // gone by the time the base is destroyed.
    ~UserObjectRemovalListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        // An update may come without an object, and then there is nothing to remove. No purge flag
        // is passed here, unlike in removeNewUserRecords.
        if (object)
            m_session.removeRecord(object->getPath(), 0, 0);
    }

private:
    OvDatastoreSession& m_session;
};

} // namespace

OvDatastoreAuthHandler& OvDatastoreAuthHandler::instance()
{
    static OvDatastoreAuthHandler* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_datastoreAuthHandlerCreationLock);
    if (!s_instance)
        s_instance = new OvDatastoreAuthHandler(); // kept until process exit
    return *s_instance;
}

// The session is made here but stays closed until start, so configure can run before the datastore
// is available.
OvDatastoreAuthHandler::OvDatastoreAuthHandler()
    : OvConfigListener(L"OvDatastoreAuthHandler"), OvLifecycleListener(L"OvDatastoreAuthHandler"),
      m_domain(kDefaultUserDomain), m_session(std::make_unique<OvDatastoreSession>(nullptr))
{
    addValidator(OvValidatorFactory::createAuthHandlerSelector(L"OvDatastoreAuthHandler"));
}

OvDatastoreAuthHandler::~OvDatastoreAuthHandler()
{
    // The manager holds plain pointers to the steps, so they are taken off its list before
    // m_bootstraps deletes them.
    for (const auto& step : m_bootstraps)
        OvUserBootstrapManager::instance().unregisterBootstrap(step.first, step.second.get());
}

// Passthrough takes effect only when both attributes are true; the first one alone is a
// configuration error. The member is set on the last line, so a configuration that throws leaves
// the earlier setting, and one without an auth_handler element turns passthrough off.
void OvDatastoreAuthHandler::configure(const OvConfigElement& root)
{
    bool passthrough = false;
    if (const OvConfigElement* element = root.getChild(L"auth_handler")) {
        passthrough = element->getBoolAttribute(L"passthrough", false, false);
        if (passthrough && !element->getBoolAttribute(L"passthrough_for_tests", false, false))
            OV_THROW(OvConfigElementException(
                ovInvalidConfigMessage(L"passthrough needs passthrough_for_tests", L"auth_handler")));
    }
    if (passthrough)
        OV_LOG(s_plog, 3, L"passthrough authentication is on: every login is accepted unchecked");
    m_passthrough = passthrough;
}

OvDatastoreSession& OvDatastoreAuthHandler::session() { return *m_session; }

void OvDatastoreAuthHandler::start()
{
    // start can run again after an earlier start, so a session still open is closed before it is
    // opened anew.
    if (m_session->isOpen())
        m_session->close();
    m_session->open(serviceToken(L"datastoreAuthHandler"));
    OvUserBootstrapManager& manager = OvUserBootstrapManager::instance();
    // Steps of an earlier start must leave the manager before clear deletes them, or it would keep
    // pointers to freed objects.
    for (const auto& step : m_bootstraps)
        manager.unregisterBootstrap(step.first, step.second.get());
    m_bootstraps.clear();
    // The manager runs steps by name, not in the order they are added here: of these three, acls
    // comes first, then contacts, then quota. None of them may depend on a record that a later
    // name writes.
    m_bootstraps.emplace_back(L"contacts", std::make_unique<OvContactBootstrap>(*m_session));
    m_bootstraps.emplace_back(L"acls", std::make_unique<OvAclBootstrap>(*m_session));
    m_bootstraps.emplace_back(L"quota", std::make_unique<UserQuotaBootstrap>());
    for (const auto& step : m_bootstraps)
        manager.registerBootstrap(step.first, step.second.get());
    // Comes after the session and the steps, because from here on the auth manager can send logins
    // and creations to this handler.
    OvAuthManager::instance().addHandler(m_domain, this);
    OvVolumeManager::instance()->setUserVolumeLookup(this);
}

void OvDatastoreAuthHandler::cleanup()
{
    // The lookup goes first, since getUserVolumeId reads through the session closed below. The
    // steps stay registered, and the next start replaces them.
    OvVolumeManager::instance()->setUserVolumeLookup(nullptr);
    m_session->close();
}

bool OvDatastoreAuthHandler::getUserVolumeId(int32_t userId, uint32_t& volumeId)
{
    // The user records are read through the volume manager, which asks here
    // again for a bucket it cannot place: once the volumes are gone (at
    // stop) that would be the user records' own bucket, for ever. A lookup
    // made from inside a lookup finds no user.
    static thread_local bool s_lookingUp = false;
    if (s_lookingUp) {
        OV_LOG(s_plog, 8, L"getUserVolumeId: bucket " << userId << L" asked for while looking up a user");
        return false;
    }
    s_lookingUp = true;
    // The flag is cleared by a destructor, so it is reset on every way out, including an exception
    // from getUserWithTest. Without that, one store error would make each later lookup on this
    // thread find no user. Being thread_local, the flag does not affect lookups that other threads
    // make meanwhile.
    struct Reset {
        ~Reset() { s_lookingUp = false; }
    } reset;
    std::unique_ptr<OvUser> user =
        getUserWithTest(std::make_unique<OvEqualOp>("userid", OvValue(static_cast<uint32_t>(userId)), false));
    // The volume id passed in is left untouched when no user is found, so a caller must check the
    // result before using it.
    if (!user)
        return false;
    volumeId = user->getVolumeId();
    return true;
}

// --- look-ups ------------------------------------------------------------------

std::unique_ptr<OvUser> OvDatastoreAuthHandler::getUserWithTest(std::unique_ptr<OvTestOp> test)
{
    // A removed user's record stays behind marked deleted; it must neither
    // log in nor keep its name and id from a new user.
    const OvAndOp live(std::make_unique<OvEqualOp>("d", OvValue(false), false), std::move(test));
    std::unique_ptr<OvRecord> record;
    // Status 0 means found and 1 means no such user. Any other status throws instead of returning
    // null, because verifyUnique would otherwise take a failing store for a free name or id.
    const int32_t status = m_session->getObjectWithTest(userType(), live, userRecordsDsId(), record);
    if (status == 1) {
        OV_LOG(s_plog, 8, L"user not found");
        return nullptr;
    }
    if (status != 0) {
        OV_LOG(s_plog, 5, L"getUserWithTest failed with status " << status);
        OV_THROW(OvDatastoreException(L"OvDatastoreAuthHandler::getUserWithTest volume error"));
    }
    std::unique_ptr<OvDatastoreObject> object = OvDatastoreObject::createFromRecord(std::move(record));
    // For a moment two pointers own the same object, until the release below. If the cast fails,
    // user is null and object alone frees the record, which is why the release comes after the
    // check.
    std::unique_ptr<OvUser> user(dynamic_cast<OvUser*>(object.get()));
    if (!user) {
        OV_LOG(s_plog, 5, L"getUserWithTest: the record found is not a user");
        OV_THROW(OvDatastoreException(L"OvDatastoreAuthHandler::getUserWithTest volume error"));
    }
    object.release();
    return user;
}

bool OvDatastoreAuthHandler::getUser(const OvString& userName, OvObject*& user)
{
    std::unique_ptr<OvUser> found = getUserWithTest(OvUser::createEmailAddrOp(lowered(userName)));
    user = found.release();
    return user != nullptr;
}

// The same contract as getUser: the caller deletes what it receives, and a store failure arrives
// as an exception, not as false.
bool OvDatastoreAuthHandler::getUserById(uint32_t userId, OvObject*& user)
{
    std::unique_ptr<OvUser> found = getUserWithTest(std::make_unique<OvEqualOp>("userid", OvValue(userId), false));
    user = found.release();
    return user != nullptr;
}

bool OvDatastoreAuthHandler::getUserByDisplayName(const OvString& displayName, OvObject*& user)
{
    // The display name goes into the test as given; unlike a user name it is not lowered first.
    std::unique_ptr<OvUser> found =
        getUserWithTest(std::make_unique<OvEqualOp>("displayname", OvValue(displayName), false));
    user = found.release();
    return user != nullptr;
}

// --- authentication --------------------------------------------------------------

int32_t OvDatastoreAuthHandler::authenticate(const OvAuthCredentials& credentials, OvAuthToken& token)
{
    // The identity comes from the login manager and the credentials are not looked at. After the
    // clear only the display name and the user id are set.
    if (m_passthrough) {
        OvLoginInfo login;
        OvLoginManager::instance().getLoginInfo(login);
        token.clear();
        token.setDisplayName(login.getDisplayName());
        token.setUserId(static_cast<uint32_t>(login.getUserId()));
        OV_LOG(s_plog, 6, L"Authenticating user via passthrough. Giving them token with display name: "
                              << login.getDisplayName());
        return LOGIN_SUCCESS;
    }

    const OvString name = lowered(credentials.userName);
    std::unique_ptr<OvUser> user;
    // A store that cannot be read is reported as LOGIN_ERROR, so it is not mistaken for an account
    // that does not exist.
    try {
        user = getUserWithTest(OvUser::createEmailAddrOp(name));
    } catch (const OvDatastoreException& e) {
        OV_LOG(s_plog, 5, L"authenticate() - user lookup failed with exception " << e.getMessage());
        return LOGIN_ERROR;
    }
    if (!user) {
        OV_LOG(s_plog, 6, L"Authentication failed: user " << name << L" not found");
        return LOGIN_UNKNOWN_USER;
    }

    const uint32_t roles = user->getRoles();
    // The superuser role stands on its own: such an account needs no registered role and is not
    // stopped by the disabled one below. In return it cannot log in at all where the server type
    // is proxy.
    const bool superuser = (roles & OvAuthToken::ROLE_SUPERUSER) != 0;
    if (superuser && OvVolumeManager::instance()->getServerType() == L"proxy") {
        OV_LOG(s_plog, 6, L"rejecting proxy authentication from superuser");
        return LOGIN_REFUSED;
    }
    if (!superuser && (roles & OvAuthToken::ROLE_REGISTERED) == 0) {
        OV_LOG(s_plog, 6, L"Rejecting authentication from unregistered user " << name);
        return LOGIN_UNVERIFIED;
    }
    // The user was found through one of its addresses, but that address must itself be verified;
    // another verified address of the same account does not help. The end test comes first, as
    // address may only be dereferenced after it.
    const auto address = user->getEmailAddrs().find(name);
    if (address == user->getEmailAddrs().end() || !address->second.isVerified()) {
        OV_LOG(s_plog, 6, L"Rejecting authentication from unverified secondary email address: " << name);
        return LOGIN_UNVERIFIED;
    }

    // The "no hash" type proves nothing (its hash is a constant), and a hash
    // of another length than the type's is not compared past its end.
    const uint32_t length = OvHash::getHashLength(OvHash::HASH_MD5);
    if (credentials.hashAlgorithm != OvHash::HASH_MD5 || !credentials.nonce || !credentials.hash ||
        credentials.hash->size() != length) {
        OV_LOG(s_plog, 5, L"Could not compute authentication hash");
        return LOGIN_ERROR;
    }
    // The stored value is the hash of salt and password, so the plain password is not needed here.
    // The client is expected to send the hash of the nonce followed by that same value, which is
    // computed again below and compared.
    OvBinary stored;
    user->getPasswordHash().getBinary(stored);
    // MD5 gives 16 bytes, and the size check above has already refused a client hash of, say, 20
    // bytes, so both buffers hold at least the length compared.
    std::vector<uint8_t> expected(length);
    if (!OvHash::instance().computeHash(OvHash::HASH_MD5, credentials.nonce->data(),
                                        static_cast<uint32_t>(credentials.nonce->size()), stored.pb, stored.cb,
                                        expected.data())) {
        OV_LOG(s_plog, 5, L"Could not compute authentication hash");
        return LOGIN_ERROR;
    }
    OV_LOG(s_plog, 8, L"Nonce <not shown>, request hash(nonce+hash(salt+password)) <not shown>, actual "
                      L"hash(salt+password) <not shown>, actual hash(nonce+hash(salt+password)) <not shown>");
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so the response time
    // does not show how much of a hash was right. It returns 0 only for equal content.
    if (CRYPTO_memcmp(expected.data(), credentials.hash->data(), length) != 0) {
        OV_LOG(s_plog, 6, L"Incorrect login hash from user " << name);
        return LOGIN_WRONG_HASH;
    }

    // The token is filled before the last two checks, so the return value, not the token, tells
    // whether the login succeeded.
    token.clear();
    token.setDomain(m_domain);
    token.setDisplayName(user->getDisplayName());
    token.setUserId(static_cast<uint32_t>(user->getUserId()));
    token.setRoles(roles);
    // The bucket has to be mounted before repairUser below, whose steps write into it.
    if (!bindBucket(*user))
        return LOGIN_ERROR;
    // Tested only after the hash has matched, so a wrong password on a disabled account gets
    // LOGIN_WRONG_HASH, not the refusal.
    if ((roles & OvAuthToken::ROLE_DISABLED) && !superuser) {
        OV_LOG(s_plog, 6, L"Rejecting authentication from disabled user " << name);
        return LOGIN_REFUSED;
    }
    // An account made before a new-user step existed gets that step's
    // records now, before its client reads its bucket.
    OvUserBootstrapManager::instance().repairUser(*user);
    OV_LOG(s_plog, 6, L"authentication success: user " << name);
    return LOGIN_SUCCESS;
}

// Mounts the user's own bucket on the volume named in the user record. Login and creation both
// need this before anything is read from or written to the bucket; false means the volume is not
// mounted in this process.
bool OvDatastoreAuthHandler::bindBucket(const OvUser& user)
{
    OvVolumeManager* manager = OvVolumeManager::instance();
    OvVolume* volume = manager->getVolumeById(user.getVolumeId());
    // Never bind a bucket to a volume that is not here: every later request
    // of the user would go nowhere.
    if (!volume) {
        OV_LOG(s_plog, 5, L"user " << user.getUserId() << L" is on volume " << user.getVolumeId()
                                   << L", which is not mounted here");
        return false;
    }
    OvDsId bucket;
    manager->mountVolume(OvDsIdManager::instance().getWorkingDsId(user.getUserId(), bucket), volume);
    return true;
}

// --- creation ---------------------------------------------------------------------

void OvDatastoreAuthHandler::verifyUnique(const OvUser& user)
{
    // The checks run in the order display name, user name, id, and the first one in use throws. A
    // found object belongs to this method and is deleted before the throw, which would otherwise
    // leak it.
    OvObject* found = nullptr;
    if (getUserByDisplayName(user.getDisplayName(), found)) {
        delete found;
        OV_LOG(s_plog, 6, L"display name " << user.getDisplayName() << L" in use");
        OV_THROW(OvDatastoreException(L"verifyUnique: display name in use"));
    }
    const OvString name = user.getUsername();
    if (getUser(name, found)) {
        delete found;
        OV_LOG(s_plog, 6, L"username " << name << L" in use");
        OV_THROW(OvDatastoreException(L"verifyUnique: user name in use"));
    }
    const uint32_t requested = static_cast<uint32_t>(user.getUserId());
    // An id of -1 is no request, so there is nothing to look up; assignUserId checks the id it
    // draws itself.
    if (requested != kNoRequestedId && getUserById(requested, found)) {
        delete found;
        OV_LOG(s_plog, 6, L"user id  " << requested << L" in use");
        OV_THROW(OvDatastoreException(L"verifyUnique: user id in use"));
    }
}

// Leaves the user with a definite id: the requested one, which verifyUnique has already checked,
// or the next value of a counter kept in the store. Must run before bindVolume and the bootstrap
// steps, which address the bucket by this id.
void OvDatastoreAuthHandler::assignUserId(OvUser& user)
{
    const uint32_t requested = static_cast<uint32_t>(user.getUserId());
    OV_LOG(s_plog, 8, L"assignUserId: userid " << user.getUserId());
    if (requested != kNoRequestedId) {
        OV_LOG(s_plog, 6, L"assignUserId: using requested value " << user.getUserId());
        return;
    }
    OvDsId counterPath;
    OvDsIdManager::instance().getBucketCounterDsId(counterPath);
    std::unique_ptr<OvRecord> counter;
    const int32_t status = m_session->incrCounter(counter, counterPath, 10000, 1);
    uint64_t value = 0;
    // The conditions are in this order so that a null counter is never read. A record without a
    // readable "val" field counts as a failure, because value would still be 0 and would pass for
    // an id.
    if (status != 0 || !counter || counter->getUInt64Field("val", value) != OvRecord::kFieldRead) {
        OV_LOG(s_plog, 5, L"assignUserId - incrCounter failed with status " << status);
        OV_THROW(OvDatastoreException(L"error assigning user id: incrCounter failed"));
    }
    const uint32_t id = static_cast<uint32_t>(value);
    if (id == kNoRequestedId) {
        OV_LOG(s_plog, 5, L"Invalid Id " << L"-1" << L" alloced by serial counter");
        OV_THROW(OvDatastoreException(L"error assigning user id: counter value invalid"));
    }
    OvObject* found = nullptr;
    // The counter knows nothing of ids requested outright. If an account was created with id
    // 12000, the creation for which the counter yields 12000 fails here, and the next attempt
    // draws a new value.
    if (getUserById(id, found)) {
        delete found;
        OV_LOG(s_plog, 5, L"User Id " << id << L" alloced by serial counter already in use!");
        OV_THROW(OvDatastoreException(L"error assigning user id: counter value in use"));
    }
    OV_LOG(s_plog, 6, L"Assigning UserId " << id);
    user.setUserId(static_cast<int32_t>(id));
}

void OvDatastoreAuthHandler::bindVolume(OvUser& user)
{
    // A volume id already in the user record is taken as it is, provided the volume is mounted
    // here, and the allocator's rotation does not advance. With 0 the allocator chooses.
    if (user.getVolumeId() != 0) {
        if (!OvVolumeManager::instance()->getVolumeById(user.getVolumeId())) {
            OV_LOG(s_plog, 5, L"Requested volume ID not found in allocator: " << user.getVolumeId());
            OV_THROW(OvDatastoreException(L"invalid user id"));
        }
        OV_LOG(s_plog, 6, L"Binding user to VID " << user.getVolumeId() << L" (bypassing round-robin allocator)");
    } else if (!OvDatastoreAllocator::instance().allocateVolume(user) || user.getVolumeId() == 0) {
        OV_LOG(s_plog, 6, L"Volume server allocation failed for creation of user "
                              << user.getUsername() << L" (did you remember to configure remote vol id?");
        OV_THROW(OvDatastoreException(L"volume allocation failed"));
    }
    // Mounting the bucket is part of creation because the bootstrap steps that follow write their
    // records into it.
    if (!bindBucket(user))
        OV_THROW(OvDatastoreException(L"volume allocation failed"));
}

void OvDatastoreAuthHandler::saveUserRecord(OvUser& user)
{
    // The path is set here, not by the caller, so that the record lands where getUserWithTest
    // searches.
    user.setPath(userRecordsDsId());
    const int32_t status = m_session->saveObject(user, 0);
    if (status != 0) {
        OV_LOG(s_plog, 5, L"user record save failed with status " << status);
        OV_THROW(OvDatastoreException(L"error saving record to root volume"));
    }
}

// The six records the handler's own steps write: three share groups, the quota and two access
// lists. Those steps do not override addRecordPaths, so a record added to one of them must also be
// listed here, or a failed creation leaves it behind.
std::vector<OvDsId> OvDatastoreAuthHandler::newUserRecordPaths(int32_t userId)
{
    const OvDsIdManager& ids = OvDsIdManager::instance();
    // The first four entries are created empty and filled in place through the output parameter;
    // the access list ids are return values and are appended.
    std::vector<OvDsId> paths(4);
    ids.getAcceptedSharesDsId(userId, paths[0]);
    ids.getPendingSharesDsId(userId, paths[1]);
    ids.getBlockedSharesDsId(userId, paths[2]);
    ids.getQuotaDsId(userId, paths[3]);
    paths.push_back(OvAcl::getAnonPrincipal(userId));
    paths.push_back(OvAcl::getPublicPrincipal(userId));
    return paths;
}

void OvDatastoreAuthHandler::removeNewUserRecords(int32_t userId)
{
    std::vector<OvDsId> paths = newUserRecordPaths(userId);
    // Steps registered by other components report their records through the manager. A path
    // already listed is skipped, so no record is removed twice.
    for (const OvDsId& path : OvUserBootstrapManager::instance().recordPaths(userId)) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    }
    for (const OvDsId& path : paths) {
        // Purged, so that the failed creation leaves no deleted record in the bucket, whereas
        // deleteUser passes no such flag.
        const int32_t status = m_session->removeRecord(path, OvVolume::FLAG_PURGE, 0);
        // Status 1 is passed over like success, since a creation that stopped early has not
        // written all of these records. Other failures are logged and the loop goes on, to remove
        // as much as it can.
        if (status != 0 && status != 1)
            OV_LOG(s_plog, 5, L"could not remove " << path << L" of failed user " << userId << L": status "
                                                   << status);
    }
}

// Runs the creation steps in an order each relies on: unique names, then the id, the volume with
// the mounted bucket, the bootstrap records, and the user record last. Until that last save no
// look-up finds the user, so nobody can log in to a half-made account. On success the caller's
// object holds the assigned id and volume.
bool OvDatastoreAuthHandler::createUser(OvObject& object)
{
    OvUser* user = dynamic_cast<OvUser*>(&object);
    if (!user) {
        OV_LOG(s_plog, 5, L"createUser: not a user record");
        return false;
    }
    OvString name;
    // Tells the handler below whether the id belongs to this creation. When verifyUnique throws,
    // the id may be that of an existing user, and removing the records under it would destroy that
    // user's groups, quota and access lists.
    bool idAssigned = false;
    try {
        // Declared outside the try, so that the failure message can still name the user.
        name = user->getUsername();
        OV_LOG(s_plog, 6, L"creating user " << name);
        verifyUnique(*user);
        assignUserId(*user);
        idAssigned = true;
        bindVolume(*user);
        OvUserBootstrapManager::instance().bootstrapUser(*user);
        saveUserRecord(*user);
    } catch (const OvDatastoreException& e) {
        OV_LOG(s_plog, 5, L"createUser request for user " << name << L" failed with exception: " << e.getMessage());
        // The id is new to the service, so whatever its bucket holds was
        // written by this creation: remove it rather than leave half a user.
        if (idAssigned)
            removeNewUserRecords(user->getUserId());
        return false;
    }
    OV_LOG(s_plog, 6, L"createUser: " << name << L" - success");
    return true;
}

// --- update and delete -------------------------------------------------------------

bool OvDatastoreAuthHandler::isStoredUser(const OvUser* user)
{
    OvObject* found = nullptr;
    // A null user gives false before it is dereferenced, which lets updateUser and deleteUser pass
    // the result of their cast without a check of their own.
    if (!user || !getUserById(static_cast<uint32_t>(user->getUserId()), found))
        return false;
    std::unique_ptr<OvObject> stored(found);
    const OvUser* storedUser = dynamic_cast<const OvUser*>(found);
    // The id alone is not enough: the path must match too, so an object built by hand with an
    // existing id cannot overwrite or remove that user's record.
    return storedUser && storedUser->getPath() == user->getPath();
}

void OvDatastoreAuthHandler::updateUser(OvObject& object)
{
    OvUser* user = dynamic_cast<OvUser*>(&object);
    if (!m_session) {
        // Not started: there is no store to look the user up in.
        OV_LOG(s_plog, 5, L"updateUser: no session for user " << (user ? user->getUserId() : OvUser::kNoUserId));
        return;
    }
    // Both a refused save and a store exception end in the log, so the caller gets no sign of
    // failure from this method.
    try {
        if (!isStoredUser(user)) {
            OV_LOG(s_plog, 5, L"Attempt to save invalid user record " << user);
            return;
        }
        const int32_t status = m_session->saveObject(*user, 0);
        if (status != 0)
            OV_LOG(s_plog, 5, L"updateUser: save failed with status " << status);
    } catch (const OvDatastoreException& e) {
        OV_LOG(s_plog, 5, L"updateUser failed with exception " << e.getMessage());
    }
}

// Removes the user record and, when asked, first the objects in the user's bucket. Like updateUser
// it logs failures and does not report them.
void OvDatastoreAuthHandler::deleteUser(OvObject& object, bool deleteObjects)
{
    OvUser* user = dynamic_cast<OvUser*>(&object);
    try {
        if (!isStoredUser(user)) {
            OV_LOG(s_plog, 5, L"Attempt to delete invalid user object " << user);
            return;
        }
        // The objects go before the user record, because the volume manager may ask
        // getUserVolumeId where the bucket is, and that finds only users not yet removed.
        if (deleteObjects) {
            OvDsId bucket;
            OvDsIdManager::instance().getWorkingDsId(user->getUserId(), bucket);
            OvQuery query(m_session.get(), bucket, 0);
            query.setName(L"deleteUser");
            query.addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, -1, 0);
            // Declared after the query and so destroyed before it, which means the listener is
            // cancelled while the query object still exists, also when an exception leaves this
            // block.
            UserObjectRemovalListener remover(*m_session);
            query.execute(&remover, OvQuery::NOTIFY_LIVE);
            query.close();
        }
        // Without the purge flag the record stays behind marked deleted. getUserWithTest skips it,
        // so the name and the id can be used again.
        const int32_t status = m_session->removeRecord(user->getPath(), 0, 0);
        if (status != 0)
            OV_LOG(s_plog, 5, L"deleteUser: save failed with status " << status);
    } catch (const OvDatastoreException& e) {
        OV_LOG(s_plog, 5, L"deleteUser failed with exception " << e.getMessage());
    }
}
