/*
 * Opens a datastore session for the logged-in user on the policy's task manager and serves record
 * and signing calls. The constructor reads the working path and the user's names and id from the
 * login manager once, so a later change there does not reach those members. signString, in
 * contrast, fetches the password hash anew on each call.
 */
#include "OvSessionImpl.h"

#include <cstdint>
#include <vector>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvHash.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvExportedRecord.h"
#include "OvTaskNotificationPolicy.h"

namespace OVIMPL {

OvLogger* OvSessionImpl::log()
{
    static OvLogger* const log = ovGetLogger(L"sdk.session");
    return log;
}

OvSessionImpl::OvSessionImpl(OvTaskNotificationPolicy* policy) : m_policy(policy)
{
    OvLoginManager& login = OvLoginManager::instance();
    OvPath workingPath;
    const bool haveWorkingPath = login.getWorkingPath(workingPath);
    // A null path tells the datastore session that the login manager has no working path.
    m_session = std::make_unique<OvDatastoreSession>(policy->getTaskManager(),
                                                     haveWorkingPath ? &workingPath : nullptr);
    OvAuthToken token;
    // The role is added to those a new token already carries, so none of them is lost.
    token.setRoles(token.getRoles() | OvAuthToken::ROLE_SUPERUSER);
    m_session->open(token);
    m_userName = login.getUserName();
    m_displayName = login.getDisplayName();
    m_userId = login.getUserId();
}

OvSessionImpl::~OvSessionImpl()
{
    m_session->close();
    m_session.reset();
}

bool OvSessionImpl::saveRecord(OV::OvRecord* record)
{
    // A null record counts as a failed save.
    return record && record->save();
}

bool OvSessionImpl::removeRecord(const wchar_t* path)
{
    if (!path)
        return false;
    // The datastore session logs the reason of a failure, "volume not found"
    // for a path no mounted volume holds.
    const int32_t status = m_session->removeRecord(OvPath(path), 0, 0);
    if (status != 0)
        OV_LOG(log(), 5, L"removeRecord: " << path << L" failed with " << status);
    return status == 0;
}

OV::OvThreadNotificationPolicy* OvSessionImpl::getNotificationPolicy()
{
    return m_policy;
}

wchar_t* OvSessionImpl::signString(const wchar_t* text)
{
    std::vector<uint8_t> bytes;
    // Each character gives its low byte, so U+00E9 becomes 0xE9; a null text gives no bytes.
    for (const wchar_t* p = text; p && *p; ++p)
        bytes.push_back(static_cast<uint8_t>(*p & 0xff));
    std::vector<uint8_t> passwordHash;
    OvLoginManager::instance().getPasswordHash(passwordHash);

    uint8_t digest[16];
    // The length is checked first because computeHash writes into a fixed buffer of 16 bytes.
    if (OvHash::getHashLength(OvHash::HASH_MD5) != sizeof digest ||
        !OvHash::instance().computeHash(OvHash::HASH_MD5, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                        passwordHash.data(), static_cast<uint32_t>(passwordHash.size()),
                                        digest)) {
        OV_LOG(log(), 5, L"signString: no digest");
        return nullptr;
    }
    // Two hex digits for each byte and a terminator: 2 * 16 + 1 = 33.
    char hex[2 * sizeof digest + 1];
    OvHash::toHex(hex, digest, sizeof digest);
    auto* out = new wchar_t[2 * sizeof digest + 1];
    // Runs through index 32 so that the terminator is widened too. The array comes from new[] and
    // passes to the caller.
    for (size_t i = 0; i <= 2 * sizeof digest; ++i)
        out[i] = static_cast<wchar_t>(hex[i]);
    return out;
}

} // namespace OVIMPL
