/*
 * Creates the accounts listed in the user_database section of the configuration. configure parses
 * each user element into an OvUser and a file quota, kept in two lists that share an index, and
 * touches no store; createUsers then goes through OvAuthManager and adds the accounts that do not
 * exist yet. start and reconfigure both end in createUsers, so configure has to have filled the
 * lists before start runs. An account that already exists is left as it is, whatever the
 * configuration now says about it.
 */
#include "OvConfigUserLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>
#include <openssl/rand.h>

#include "OvAuthManager.h"
#include "OvBinary.h"
#include "OvConfigElement.h"
#include "OvDatastoreAuthHandler.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvHash.h"
#include "OvLog.h"
#include "OvQuotaManager.h"
#include "OvUser.h"
#include "OvUtf8.h"
#include "OvValue.h"

OvLogger* OvConfigUserLoader::s_plog = ovGetLogger(L"datastore.config_user_loader");
const wchar_t* const OvConfigUserLoader::kUnresolvedShareUser = L"unresolved-share@orvantide.com";
const wchar_t* const OvConfigUserLoader::kUnresolvedContactUser = L"unresolved-contact@orvantide.com";

namespace {

ACE_Thread_Mutex s_configUserLoaderCreationLock;
constexpr size_t kSaltLength = 4;

// Accepts a whole decimal number of bytes with nothing after it: "1048576" passes, while "10MB"
// stops the parse at the M and is refused.
int64_t readFileQuota(const OvConfigElement& element)
{
    const OvString text = element.getAttribute(L"fileQuota", true);
    const std::string narrow = wideStringToUtf8(text);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good value.
    errno = 0;
    const long long value = std::strtoll(narrow.c_str(), &end, 10);
    // An empty string leaves end on the terminator, just as a complete number does, so it needs a
    // test of its own.
    if (narrow.empty() || *end != '\0' || errno == ERANGE)
        element.throwInvalidValue(L"fileQuota", text);
    return value;
}

// The placeholder accounts must keep their ids and live in the root bucket,
// which other records refer to by those ids.
void checkPlaceholder(const OvString& userName, int32_t id, int32_t volumeId)
{
    const int32_t root = OvDsIdManager::instance().getRootBucket();
    if (userName == OvConfigUserLoader::kUnresolvedShareUser &&
        (id != OvConfigUserLoader::kUnresolvedShareUserId || volumeId != root))
        OV_THROW_L(OvConfigUserLoader::s_plog,
                   OvConfigElementException(L"invalid unresolved share user or volume id"));
    if (userName == OvConfigUserLoader::kUnresolvedContactUser &&
        (id != OvConfigUserLoader::kUnresolvedContactUserId || volumeId != root))
        OV_THROW_L(OvConfigUserLoader::s_plog,
                   OvConfigElementException(L"invalid unresolved contact user or volume id"));
}

std::unique_ptr<OvUser> readUser(const OvConfigElement& element)
{
    const int32_t roles = element.getIntAttribute(L"roles", false, 1);
    // Without an id the entry carries -1, which assignUserId in OvDatastoreAuthHandler takes as a
    // request for the next counter value.
    const int32_t id = element.getIntAttribute(L"id", false, -1);
    const OvString userName = element.getAttribute(L"username", true);
    const OvString email2 = element.getAttribute(L"email2", false);
    OvString password = element.getAttribute(L"password", true);
    const OvString displayName = element.getAttribute(L"displayname", true);
    const OvString firstName = element.getAttribute(L"firstname", false);
    const OvString lastName = element.getAttribute(L"lastname", false);
    int32_t creationDate = element.getIntAttribute(L"creationdate", false, 0);
    // A missing vid stays 0, and bindVolume then lets the allocator choose the volume.
    const int32_t volumeId = element.getIntAttribute(L"vid", false, 0);
    checkPlaceholder(userName, id, volumeId);
    if (creationDate == 0)
        creationDate = static_cast<int32_t>(std::time(nullptr));

    auto user = std::make_unique<OvUser>();
    user->setUserId(id);
    user->setUsername(userName);
    // A salt the next user cannot predict, from the system's random source.
    uint8_t salt[kSaltLength];
    if (RAND_bytes(salt, sizeof salt) != 1)
        OV_THROW_L(OvConfigUserLoader::s_plog, OvConfigException(L"no random bytes for a password salt"));
    uint8_t hash[16];
    const bool hashed = OvHash::instance().hashString(password, OvBinary(salt, sizeof salt), OvHash::HASH_MD5, hash);
    // The overwrite of this copy comes before the result is checked, so it happens when hashing
    // fails too.
    std::fill(password.begin(), password.end(), L'\0');
    if (!hashed)
        OV_THROW_L(OvConfigUserLoader::s_plog, OvConfigException(L"password hash failed"));
    // The hash covers salt and password together; authenticate later combines this stored value
    // with the login nonce.
    user->setPasswordSalt(OvValue(OvBinary(salt, sizeof salt)));
    user->setPasswordHash(OvValue(OvBinary(hash, sizeof hash)));
    user->setDisplayName(displayName.c_str());
    user->setFirstName(firstName.c_str());
    user->setLastName(lastName.c_str());
    user->setCreationDate(static_cast<uint32_t>(creationDate));
    user->setRoles(static_cast<uint32_t>(roles));
    user->setVolumeId(static_cast<uint32_t>(volumeId));
    if (!email2.empty())
        user->addEmailAddr(email2, false);
    return user;
}

} // namespace

OvConfigUserLoader& OvConfigUserLoader::instance()
{
    static OvConfigUserLoader* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_configUserLoaderCreationLock);
    if (!s_instance)
        s_instance = new OvConfigUserLoader(); // kept until process exit
    return *s_instance;
}

OvConfigUserLoader::OvConfigUserLoader()
    : OvConfigListener(L"OvConfigUserLoader"), OvLifecycleListener(L"OvConfigUserLoader"),
      m_domain(OvDatastoreAuthHandler::kDefaultUserDomain)
{
}

OvConfigUserLoader::~OvConfigUserLoader() = default;

void OvConfigUserLoader::configure(const OvConfigElement& root)
{
    // Emptied first, so that a missing section or a failed parse leaves no accounts of an earlier
    // configuration to create.
    m_users.clear();
    m_fileQuotas.clear();
    const OvConfigElement* database = root.getChild(L"user_database");
    if (!database)
        return;
    try {
        m_domain = database->getAttribute(L"domain", false, OvDatastoreAuthHandler::kDefaultUserDomain);
        OV_LOG(s_plog, 6, L"Configuring auth handler for domain " << m_domain);
        std::vector<const OvConfigElement*> elements;
        database->getChildren(L"user", elements, false);
        // Filled as locals and moved to the members once every element has parsed, so one bad
        // entry means no entries at all, and users[i] belongs to quotas[i].
        std::vector<std::unique_ptr<OvUser>> users;
        std::vector<int64_t> quotas;
        for (const OvConfigElement* element : elements) {
            const int64_t quota = readFileQuota(*element);
            users.push_back(readUser(*element));
            quotas.push_back(quota);
            OV_LOG(s_plog, 8, L"Read user " << users.back().get() << L" from config");
        }
        m_users = std::move(users);
        m_fileQuotas = std::move(quotas);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"loading users failed: " << e);
        throw;
    }
}

void OvConfigUserLoader::reconfigure(const OvConfigElement& root)
{
    configure(root);
    createUsers();
}

void OvConfigUserLoader::start()
{
    OV_LOG(s_plog, 8, L"Registering with AuthManager");
    createUsers();
}

void OvConfigUserLoader::createUsers()
{
    OvAuthManager& manager = OvAuthManager::instance();
    for (size_t i = 0; i < m_users.size(); ++i) {
        OvUser& user = *m_users[i];
        // Each entry has its own try, so an account that cannot be created does not keep the later
        // ones from being tried.
        try {
            OvObject* existing = nullptr;
            // getUser hands over an object when it finds the account; it is freed at once, because
            // only its existence matters here.
            if (manager.getUser(m_domain, user.getUsername(), existing)) {
                delete existing;
                continue;
            }
            if (!manager.createUser(m_domain, user)) {
                OV_LOG(s_plog, 5, L"OvConfigUserLoader: createUser failed");
                continue;
            }
            // Set after createUser, whose quota step writes the initial quota that this one
            // replaces. The id is read only now, since an entry without one receives it during
            // creation.
            OvQuotaManager::instance().setQuota(user.getUserId(), m_fileQuotas[i]);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"OvConfigUserLoader: createUser failed with exception " << e.getMessage());
        }
    }
}
