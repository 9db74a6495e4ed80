/*
 * Holds the default behaviour that a concrete storage provider inherits, plus the scheme test that
 * matches a key to a provider. Operations without a default implementation report kNotSupported or
 * false, so a caller can tell that nothing was done. Failures go through fail, which either throws
 * or logs and returns the code, depending on the flag set by setExceptions.
 */
#include "OvStorageProvider.h"

#include "OvLog.h"
#include "OvStorageTxn.h"

OvLogger* OvStorageProvider::s_plog = ovGetLogger(L"datastore.storage.manager");

OvStorageProvider::OvStorageProvider(const OvString& name, const OvString& scheme) : m_name(name), m_scheme(scheme) {}

OvStorageProvider::~OvStorageProvider() = default;

int OvStorageProvider::createStorageKey(OvString&, const OvString&, const OvString&, const OvFileHash*)
{
    return kNotSupported;
}

// Drops the reference tag and goes on to the overload that takes none, so a provider that needs
// the tag has to override this one.
int OvStorageProvider::createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey,
                                        OvDatastoreSession* session, OvString& key, OvString& storageClass,
                                        const OvString&, const OvFileHash* hash)
{
    return createStorageKey(group, fileInfoKey, session, key, storageClass, hash);
}

OvString OvStorageProvider::schemeOf(const OvString& key)
{
    const size_t at = key.find(L"://");
    return at == OvString::npos ? OvString() : key.substr(0, at + 3);
}

int OvStorageProvider::syncContent(const OvString&) { return kOk; }

bool OvStorageProvider::keyBelongsTo(const OvString&, int32_t)
{
    return true;
}

bool OvStorageProvider::acceptKey(const OvString& key)
{
    const OvString scheme = schemeOf(key);
    return !scheme.empty() && scheme == m_scheme;
}

void OvStorageProvider::setExceptions(bool exceptions)
{
    m_noExceptions = !exceptions;
}

bool OvStorageProvider::addFileReference(const OvFileInfo&, const OvFileGroup&, const OvString&, OvDatastoreSession*,
                                         OvString&, OvString&)
{
    return false;
}

// Returns only when exceptions are switched off, so callers must pass the returned code on rather
// than assume that control never comes back.
int OvStorageProvider::fail(int code, const OvString& message)
{
    if (!m_noExceptions)
        OV_THROW(OvStorageException(message, code));
    OV_LOG(s_plog, 5, message << L", status " << code);
    return code;
}
