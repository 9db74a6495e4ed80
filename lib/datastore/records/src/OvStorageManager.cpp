/*
 * Sends storage calls to one of several registered providers. A new key comes from the provider
 * the owner prefers or else from the first one, and an existing key goes to the first provider
 * that accepts it. The manager is a provider itself, so it can stand where one is expected. A file
 * is stored by creating a key, then opening a write transaction under it; copyFile joins these
 * steps with a read transaction. m_lock guards the provider list: calls such as createReadTxn hold
 * its read side while they use a provider, and changes to the list take the write side.
 */
#include "OvStorageManager.h"

#include <atomic>
#include <string>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileServerReassignment.h"
#include "OvLocalStorageProvider.h"
#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvStorageTxn.h"
#include "OvURL.h"
#include "OvURLDevice.h"
#include "OvURLHandle.h"
#include "OvUser.h"

OvLogger* OvStorageManager::s_plog = ovGetLogger(L"datastore.storage.manager");

namespace {

// Guards only the s_storageManager pointer; what the manager contains is guarded by its own
// m_lock.
ACE_Thread_Mutex s_storageManagerCreation;
// Constant-initialised, so an installation during static initialisation in
// another file is never overwritten.
std::atomic<OvStorageManager::PreferenceReader> s_preferenceReader{nullptr};
OvStorageManager* s_storageManager = nullptr;

// How often the calling thread holds the manager's read side: a thread that
// holds it takes it again without asking the lock, so a writer waiting in
// between cannot block it (there is one manager per process).
thread_local int t_storageReadDepth = 0;

// Takes the read side once per thread, however deep the calls nest. In createReadTxn the depth
// goes from 0 to 1 and the lock is taken; findProviderForKey, reached through routeKey, goes to 2
// and back without touching it; the return to 0 releases it. The count knows nothing of the write
// side, so code under a StorageWriteGuard must not call a method that uses this guard: it would
// request a lock its own thread already holds.
class StorageReadGuard {
public:
    explicit StorageReadGuard(ACE_RW_Thread_Mutex& lock) : m_lock(lock)
    {
        if (t_storageReadDepth++ == 0)
            m_lock.acquire_read();
    }
    ~StorageReadGuard()
    {
        if (--t_storageReadDepth == 0)
            m_lock.release();
    }
    StorageReadGuard(const StorageReadGuard&) = delete;
    StorageReadGuard& operator=(const StorageReadGuard&) = delete;

private:
    ACE_RW_Thread_Mutex& m_lock;
};

using StorageWriteGuard = ACE_Write_Guard<ACE_RW_Thread_Mutex>;

// A key as an error line may show it: a key from a peer's record can be
// huge or hold a NUL or line breaks that would cut or forge log lines.
OvString shownStorageKey(const OvString& key)
{
    constexpr size_t kShownKeyLength = 1024;
    bool plain = key.size() <= kShownKeyLength;
    // A key of exactly 1024 characters can still be shown; one of 5000 becomes "(a key of 5000
    // characters, not shown)". One control character is enough to hide the whole key.
    for (size_t i = 0; plain && i < key.size(); ++i)
        plain = key[i] >= 0x20 && key[i] != 0x7f;
    return plain ? key : L"(a key of " + std::to_wstring(key.size()) + L" characters, not shown)";
}

void giveAgentName(OvStorageTxn* txn, const std::string& agent)
{
    // The provider may have returned an error and no transaction, in which case there is nothing
    // to name.
    if (txn)
        txn->getHandle().getDevice().setUserAgent(agent);
}

// Copies the content of source into destination. When both are local files
// the kernel copies them, so the bytes never pass through this process; what
// it cannot copy so (another file system, a special file) goes through
// memory, on from where the kernel stopped. True when all of it arrived.
bool copyStoredContent(OvURLHandle& source, OvURLHandle& destination)
{
    // The source is opened first, so when that fails the destination is never opened.
    if (!source.open(true) || !destination.open(false))
        return false;
    const int in = source.getLocalFileDescriptor();
    const int out = destination.getLocalFileDescriptor();
    // A negative descriptor on either side means that side is not a local file, and the kernel
    // copy is not tried.
    if (in >= 0 && out >= 0) {
        int64_t copied = 0;
        switch (ovplatform::copyFileInKernel(in, out, copied)) {
        case ovplatform::KernelCopyResult::kDone:
            destination.close(false);
            source.close(false);
            return true;
        case ovplatform::KernelCopyResult::kFailed:
            OV_LOG(OvStorageManager::s_plog, 5, L"copyFile: copy to " << destination.getURL().getURL()
                                                                      << L" failed after " << copied
                                                                      << L" bytes with error "
                                                                      << ovplatform::getLastError());
            // Closed as the byte copy leaves them, so the caller's removal of
            // the destination is what takes the partial file away.
            destination.close(false);
            source.close(false);
            return false;
        case ovplatform::KernelCopyResult::kUnsupported:
            OV_LOG(OvStorageManager::s_plog, 8, L"copyFile: copying " << destination.getURL().getURL()
                                                                      << L" through memory after " << copied
                                                                      << L" bytes");
            break;
        }
    }
    return OvURLHandle::copy(source, destination, nullptr);
}

OvString versionLabel(const OvFileGroup& group, const OvString& fileInfoKey)
{
    return group.getPath().getPath() + L":" + fileInfoKey;
}

} // namespace

OvStorageManager& OvStorageManager::instance()
{
    // Held across both the test and the creation, so two first callers cannot create two managers.
    ACE_Guard<ACE_Thread_Mutex> guard(s_storageManagerCreation);
    if (!s_storageManager) {
        s_storageManager = new OvStorageManager(); // kept until process exit
        OvStorageAccess::install(s_storageManager);
    }
    return *s_storageManager;
}

// Puts an existing manager back to fixed settings without destroying it, so references obtained
// from instance() stay valid. If there is no manager yet, none is created.
void OvStorageManager::resetInstance()
{
    OvStorageManager* manager = nullptr;
    {
        // The mutex covers only the reading of the pointer and is released before the setters take
        // m_lock, so the two locks are not held together here.
        ACE_Guard<ACE_Thread_Mutex> guard(s_storageManagerCreation);
        manager = s_storageManager;
    }
    if (!manager)
        return;
    manager->clearProviders();
    manager->setExceptions(true);
    manager->setFileServerReassignment(nullptr);
    manager->setAgentName(std::string());
    manager->setLocalStorageConfined(false);
    OvStorageAccess::install(manager);
}

OvStorageManager::OvStorageManager() : OvStorageProvider(L"OvStorageManager", OvString()) {}

OvStorageProvider* OvStorageManager::firstProvider()
{
    StorageReadGuard guard(m_lock);
    return m_providers.empty() ? nullptr : m_providers.front().get();
}

int OvStorageManager::createStorageKey(OvString& key, const OvString& storageClass, const OvString& referenceTag,
                                       const OvFileHash* hash)
{
    StorageReadGuard guard(m_lock);
    // firstProvider takes the read guard again inside this one, so the lock is held from the
    // choice of the provider until its call returns.
    OvStorageProvider* provider = firstProvider();
    if (!provider) {
        OV_LOG(s_plog, 5, L"createStorageKey: No providers registered");
        return kNoProvider;
    }
    OV_LOG(s_plog, 8, L"No session or owner storage preference found, choosing first provider available.");
    return provider->createStorageKey(key, storageClass, referenceTag, hash);
}

int OvStorageManager::createStorageKey(int orderId, const OvDsId& photoDsId, OvString& key, OvString& storageClass)
{
    StorageReadGuard guard(m_lock);
    OvStorageProvider* provider = firstProvider();
    if (!provider)
        return fail(kNoProvider, L"createStorageKey: No providers registered");
    return provider->createStorageKey(orderId, photoDsId, key, storageClass);
}

int OvStorageManager::createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey,
                                       OvDatastoreSession* session, OvString& key, OvString& storageClass,
                                       const OvString& referenceTag, const OvFileHash* hash)
{
    const OvDsId& dsid = group.getPath();
    // The bucket of the group's path serves as the owner id. An empty path gives -1, which skips
    // the preference lookup.
    OvStorageProvider* preferred = lookupPreferredProvider(session, dsid.isEmpty() ? -1 : dsid.getBucket());
    return createStorageKey(preferred, group, fileInfoKey, session, key, storageClass, referenceTag, hash);
}

int OvStorageManager::createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey,
                                       OvDatastoreSession* session, OvString& key, OvString& storageClass,
                                       const OvFileHash* hash)
{
    return createStorageKey(group, fileInfoKey, session, key, storageClass, OvString(), hash);
}

// The other group overloads and copyFileData all end here. A null preferred provider means the
// first registered one is used.
int OvStorageManager::createStorageKey(OvStorageProvider* preferred, const OvFileGroup& group,
                                       const OvString& fileInfoKey, OvDatastoreSession* session, OvString& key,
                                       OvString& storageClass, const OvString& referenceTag, const OvFileHash* hash)
{
    StorageReadGuard guard(m_lock);
    OvStorageProvider* provider = chooseProvider(preferred);
    if (!provider) {
        OV_LOG(s_plog, 5, L"createStorageKey: No providers registered");
        return kNoProvider;
    }
    return provider->createStorageKey(group, fileInfoKey, session, key, storageClass, referenceTag, hash);
}

// Finds the provider for a key or explains why there is none, testing for an empty key, an old key
// form and an unclaimed key in that order. Callers test the returned pointer and pass status on
// when it is null. They must hold the read guard across this call and their use of the provider,
// because the guard taken inside findProviderForKey ends with that method.
OvStorageProvider* OvStorageManager::routeKey(const OvString& key, const OvString& emptyMessage, int& status)
{
    status = kOk;
    if (key.empty()) {
        status = fail(kBadKey, emptyMessage);
        return nullptr;
    }
    if (needsMigration(key)) {
        status = fail(kBadKey, L"Storage key " + shownStorageKey(key) + L" needs to be migrated.");
        return nullptr;
    }
    OvStorageProvider* provider = findProviderForKey(key);
    if (!provider)
        status = fail(kBadKey, L"Couldn't find a provider for storage key " + shownStorageKey(key));
    return provider;
}

bool OvStorageManager::keyWaitsOnPeer(const OvString& key)
{
    StorageReadGuard guard(m_lock);
    const OvStorageProvider* provider = findProviderForKey(key);
    // An empty or unclaimed key has no provider and so counts as not waiting.
    return provider && provider->waitsOnPeer();
}

bool OvStorageManager::exists(const OvString& key)
{
    OV_LOG(s_plog, 8, L"exists: " << key);
    StorageReadGuard guard(m_lock);
    // With exceptions switched off, a provider's storage error is logged and the answer is false;
    // otherwise it goes on to the caller.
    try {
        OvStorageProvider* provider = findProviderForKey(key);
        if (provider)
            return provider->exists(key);
        // Nothing can tell that such a file exists: never report it as there.
        fail(kBadKey, L"Couldn't find a provider for storage key " + key);
    } catch (const OvStorageException& e) {
        if (!isNoExceptions())
            throw;
        OV_LOG(s_plog, 5, L"exists: " << e);
    }
    return false;
}

int OvStorageManager::createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn)
{
    OV_LOG(s_plog, 8, L"Requesting read for storage key " << key);
    StorageReadGuard guard(m_lock);
    int status = kOk;
    OvStorageProvider* provider = routeKey(key, L"Empty storage key", status);
    if (!provider)
        return status;
    // The provider's status is returned as it is, and the transaction can be missing, so callers
    // check both. The agent name is read under the guard, since setAgentName may change it from
    // another thread.
    status = provider->createReadTxn(key, offset, txn);
    giveAgentName(txn.get(), m_agentName);
    return status;
}

int OvStorageManager::createWriteTxn(const OvString& key, const OvString& storageClass, int64_t offset, int64_t size,
                                     std::unique_ptr<OvStorageTxn>& txn)
{
    OV_LOG(s_plog, 8, L"Requesting write for storage key " << key << L", storage class " << storageClass << L", size "
                                                            << size);
    StorageReadGuard guard(m_lock);
    int status = kOk;
    // The message differs from the one for reading because a key to be written normally comes
    // straight from createStorageKey.
    OvStorageProvider* provider = routeKey(key, L"Empty storage key (did createStorageKey fail?)", status);
    if (!provider)
        return status;
    status = provider->createWriteTxn(key, storageClass, offset, size, txn);
    giveAgentName(txn.get(), m_agentName);
    return status;
}

int OvStorageManager::removeFile(const OvString& key)
{
    OV_LOG(s_plog, 8, L"Requesting remove for storage key " << key);
    return callKeyProvider(key, &OvStorageProvider::removeFile);
}

int OvStorageManager::syncContent(const OvString& key) { return callKeyProvider(key, &OvStorageProvider::syncContent); }

// Shared path of removeFile and syncContent: the provider is found and the given member function
// is called on it under one guard. If the key is rejected, the status from routeKey is returned
// and the provider function is not called.
int OvStorageManager::callKeyProvider(const OvString& key, int (OvStorageProvider::*call)(const OvString&))
{
    StorageReadGuard guard(m_lock);
    int status = kOk;
    OvStorageProvider* provider = routeKey(key, L"Empty storage key", status);
    return provider ? (provider->*call)(key) : status;
}

bool OvStorageManager::keyBelongsTo(const OvString& key, int32_t bucket)
{
    StorageReadGuard guard(m_lock);
    // An empty or unclaimed key belongs to no bucket.
    OvStorageProvider* provider = key.empty() ? nullptr : findProviderForKey(key);
    return provider && provider->keyBelongsTo(key, bucket);
}

// The manager accepts a key exactly when one of its providers does, which lets it answer as a
// provider itself.
bool OvStorageManager::acceptKey(const OvString& key)
{
    OV_LOG(s_plog, 8, L"acceptKey: " << key);
    return findProviderForKey(key) != nullptr;
}

// Passes the mode to the providers registered now and then to the base class; a provider added
// later receives it in addProvider.
void OvStorageManager::setExceptions(bool exceptions)
{
    OV_LOG(s_plog, 8, L"setExceptions: " << (exceptions ? 1 : 0));
    StorageReadGuard guard(m_lock);
    for (const auto& provider : m_providers)
        provider->setExceptions(exceptions);
    OvStorageProvider::setExceptions(exceptions);
}

// Measures a file by opening a read transaction at offset 0. A thrown storage error is turned into
// its code, so callers receive a status in either exception mode. out is written only once there
// is a transaction; a negative size is stored there too, but the status is then kIoError.
int32_t OvStorageManager::size(const OvString& key, int64_t& out)
{
    std::unique_ptr<OvStorageTxn> txn;
    try {
        const int status = createReadTxn(key, 0, txn);
        if (status != kOk || !txn) {
            OV_LOG(s_plog, 5, L"size: createReadTxn " << shownStorageKey(key) << L" failed with status " << status);
            return status != kOk ? status : kFailed;
        }
        out = txn->getHandle().getSize();
        return out < 0 ? kIoError : kOk;
    } catch (const OvStorageException& e) {
        // A file that is not there is an ordinary answer to this question, so it is not logged as
        // an error.
        if (e.getCode() != kNotFound)
            OV_LOG(s_plog, 5, L"size: " << e);
        return e.getCode();
    }
}

int64_t OvStorageManager::getFileSize(const OvString& key)
{
    // Any failure in size ends as -1, so callers cannot tell a missing file from a read error
    // here.
    int64_t bytes = -1;
    return size(key, bytes) == kOk ? bytes : -1;
}

int32_t OvStorageManager::createReadTxn(const OvString& key, uint64_t offset, std::unique_ptr<OvURLHandle>& out)
{
    std::unique_ptr<OvStorageTxn> txn;
    const int status = createReadTxn(key, static_cast<int64_t>(offset), txn);
    // The handle is taken out of the transaction, which is destroyed on return, so the caller owns
    // the handle alone.
    if (status == kOk && txn)
        out = txn->releaseHandle();
    // Success without a handle is reported as kFailed, so kOk means that out can be used.
    return status == kOk && !out ? kFailed : status;
}

void OvStorageManager::addProvider(std::unique_ptr<OvStorageProvider> provider)
{
    if (!provider)
        return;
    // The settings are applied and the provider is added under one write guard. A concurrent
    // setExceptions or setLocalStorageConfined therefore runs wholly before, and its value is
    // picked up here, or wholly after, and finds the provider in the list.
    StorageWriteGuard guard(m_lock);
    provider->setExceptions(!isNoExceptions());
    if (auto* local = dynamic_cast<OvLocalStorageProvider*>(provider.get()))
        local->setConfined(m_localConfined);
    // The position is meaningful: the first provider is the fallback for new keys, and for
    // existing keys earlier ones are asked first.
    m_providers.push_back(std::move(provider));
}

// Remembers the setting for local providers still to come and applies it to the present ones. The
// loop visits the list directly because getLocalProvider would take the read side under this write
// guard.
void OvStorageManager::setLocalStorageConfined(bool confined)
{
    StorageWriteGuard guard(m_lock);
    m_localConfined = confined;
    for (const auto& provider : m_providers)
        if (auto* local = dynamic_cast<OvLocalStorageProvider*>(provider.get()))
            local->setConfined(confined);
}

void OvStorageManager::clearProviders()
{
    // Declared outside the locked block so that the old providers are destroyed after the lock is
    // released; their destructors then do not keep other threads waiting.
    std::vector<std::unique_ptr<OvStorageProvider>> old;
    {
        StorageWriteGuard guard(m_lock);
        old.swap(m_providers);
    }
}

// Names need not be unique: the provider added first wins. An empty name matches nothing, even a
// provider whose own name is empty.
OvStorageProvider* OvStorageManager::getProvider(const OvString& name)
{
    if (name.empty())
        return nullptr;
    StorageReadGuard guard(m_lock);
    for (const auto& provider : m_providers)
        if (provider->getName() == name)
            return provider.get();
    return nullptr;
}

// Asks the providers in the order they were added, so where two would accept the same key, the
// earlier one gets it.
OvStorageProvider* OvStorageManager::findProviderForKey(const OvString& key)
{
    if (key.empty())
        return nullptr;
    StorageReadGuard guard(m_lock);
    for (const auto& provider : m_providers)
        if (provider->acceptKey(key))
            return provider.get();
    return nullptr;
}

OvStorageProvider* OvStorageManager::chooseProvider(OvStorageProvider* preferred)
{
    StorageReadGuard guard(m_lock);
    // Tested before the preference: with no provider registered the result is null whatever was
    // preferred.
    if (m_providers.empty())
        return nullptr;
    if (preferred)
        return preferred;
    OV_LOG(s_plog, 8, L"No session or owner storage preference found, choosing first provider available.");
    return m_providers.front().get();
}

void OvStorageManager::setPreferenceReader(PreferenceReader reader)
{
    s_preferenceReader.store(reader);
}

// Asks the installed reader for the owner's provider name and looks that name up. This method
// takes no manager lock around the reader, so a slow datastore read does not by itself hold up a
// change of providers.
OvStorageProvider* OvStorageManager::lookupPreferredProvider(OvDatastoreSession* session, int ownerId)
{
    const PreferenceReader reader = s_preferenceReader.load();
    OvString name;
    OvString path;
    // Without a session or an owner there is nothing to read: the datastore
    // is not asked.
    if (session && ownerId != -1 && reader && reader(session, ownerId, name, path)) {
        OV_LOG(s_plog, 8, L"Found ownerid " << ownerId << L" storage preferences at path " << path
                                            << L".  New file provider name is '" << name << L"'");
        // A preference can name a provider that is not registered. The result is then null, and
        // callers fall back to the first provider just as they do without a preference.
        return getProvider(name);
    }
    OV_LOG(s_plog, 8, L"Didn't find storage preferences for userid " << ownerId << L".");
    return nullptr;
}

// Returns the first local provider; further ones are not reached this way.
OvLocalStorageProvider* OvStorageManager::getLocalProvider()
{
    StorageReadGuard guard(m_lock);
    for (const auto& provider : m_providers)
        if (auto* local = dynamic_cast<OvLocalStorageProvider*>(provider.get()))
            return local;
    return nullptr;
}

OvPath OvStorageManager::getLocalFileServerPath()
{
    StorageReadGuard guard(m_lock);
    OvLocalStorageProvider* local = getLocalProvider();
    // Without a local provider the caller gets an empty path, not an error.
    return local ? local->getNextFileServerPath() : OvPath();
}

int OvStorageManager::createStorageKeyForFile(const OvString& fileInfoKey, OvFileGroup& group, OvString& key,
                                              OvString& storageClass)
{
    OvFileInfo* version = group.getFileInfo(fileInfoKey);
    if (!version) {
        OV_LOG(s_plog, 5, L"Couldn't find file info for key " << fileInfoKey << L" in file group "
                                                              << group.getPath().getPath());
        return kNotFound;
    }
    // The null session rules out a stored preference, so the first provider creates the key; the
    // last argument says that no file hash is known.
    const int status = createStorageKey(group, fileInfoKey, nullptr, key, storageClass, nullptr);
    version->setStorageKey(key);
    version->setStorageClass(storageClass);
    return status;
}

// Gives a file version its own copy of existing content. The cheap way comes first: when source
// and target use the same provider, that provider may add a reference without moving bytes. If it
// refuses or throws a storage error, or if the providers differ, copyFileData transfers the
// content instead.
int OvStorageManager::copyFile(const OvFileGroup& group, const OvFileInfo& source, const OvString& fileInfoKey,
                               OvDatastoreSession* session, OvString& key, OvString& storageClass)
{
    const OvString label = versionLabel(group, fileInfoKey);
    OV_LOG(s_plog, 8, L"copyFile: destination=" << label);
    OvStorageProvider* sourceProvider = findProviderForKey(source.getStorageKey());
    OvStorageProvider* target = lookupPreferredProvider(session, group.getPath().isEmpty() ? -1 : group.getPath().getBucket());
    // A target is always settled here, so the same provider is compared with the source and later
    // receives the bytes.
    if (!target)
        target = firstProvider();
    if (!target) {
        OV_LOG(s_plog, 5, L"createStorageKey: No providers registered");
        return kNoProvider;
    }
    // A source key that no provider claims gives null here. It skips the shortcut and is then
    // rejected by createReadTxn in copyFileData, which returns the error.
    if (sourceProvider && sourceProvider == target) {
        try {
            if (sourceProvider->addFileReference(source, group, fileInfoKey, session, key, storageClass)) {
                OV_LOG(s_plog, 7, L"copyFile: provider replicated file data for " << label);
                return kOk;
            }
            OV_LOG(s_plog, 8, L"copyFile: provider refused to replicate file data for " << label);
        } catch (const OvStorageException& e) {
            OV_LOG(s_plog, 5, L"copyFile: provider failed to replicate file: " << e.getMessage());
        }
    }
    const int status = copyFileData(group, fileInfoKey, source.getStorageKey(), session, target, key, storageClass);
    if (status == kOk)
        OV_LOG(s_plog, 7, L"copyFile: perfomed simple copy of file data for " << label);
    return status;
}

// Creates the new key, opens the source for reading and the key for writing, and copies between
// the two handles. Every early exit inside the try block goes through discardDestination, while
// success closes the destination before the source.
int OvStorageManager::copyFileData(const OvFileGroup& group, const OvString& fileInfoKey, const OvString& sourceKey,
                                   OvDatastoreSession* session, OvStorageProvider* target, OvString& key,
                                   OvString& storageClass)
{
    createStorageKey(target, group, fileInfoKey, session, key, storageClass, OvString(), nullptr);
    std::unique_ptr<OvStorageTxn> read;
    std::unique_ptr<OvStorageTxn> write;
    // Whatever ends the copy early, no partial destination stays behind.
    auto discardDestination = [&]() {
        // The flag must be set before the reset, because the reset destroys the transaction and
        // there would be nothing left to mark. The file is removed after that, once the
        // transaction has let go of it.
        if (write)
            write->setAbortOnClose(true);
        write.reset();
        if (!key.empty()) {
            // A storage error during the removal is only logged, so the original failure remains
            // the one the caller sees.
            try {
                target->removeFile(key);
            } catch (const OvStorageException& e) {
                OV_LOG(s_plog, 5, L"copyFile: " << e);
            }
        }
    };
    try {
        int status = createReadTxn(sourceKey, 0, read);
        // kOk without a transaction also counts as a failure, since the handles are used right
        // below.
        if (status != kOk || !read) {
            discardDestination();
            return status != kOk ? status : kFailed;
        }
        // The write transaction is created with the full size of the source, so the source has to
        // be opened first.
        const int64_t bytes = read->getHandle().getSize();
        status = createWriteTxn(key, storageClass, 0, bytes, write);
        if (status != kOk || !write) {
            discardDestination();
            return status != kOk ? status : kFailed;
        }
        if (!copyStoredContent(read->getHandle(), write->getHandle())) {
            const OvString message = L"Failed to copy file; src key=\"" + sourceKey + L"\", dst key=\"" + key + L"\"";
            discardDestination();
            return fail(kFailed, message);
        }
        write.reset();
        read.reset();
        return kOk;
    } catch (const OvStorageException&) {
        discardDestination();
        throw;
    }
}

// Copies the content and then points the version at it. The version is linked only after the copy
// has succeeded, so a failed copy leaves its old link in place.
bool OvStorageManager::copyFileAndLink(OvFileGroup& group, const OvFileInfo& source, const OvString& fileInfoKey,
                                       OvDatastoreSession* session, OvString& key, OvString& storageClass)
{
    if (copyFile(group, source, fileInfoKey, session, key, storageClass) != kOk)
        return false;
    OvFileInfo* version = group.getFileInfo(fileInfoKey);
    if (!version) {
        OV_LOG(s_plog, 5, L"Couldn't find file info for key " << fileInfoKey << L" in file group "
                                                              << group.getPath().getPath());
        return false;
    }
    // The media type comes from the source because the bytes are the same.
    version->linkToFile(key, storageClass, source.getMediaType());
    return true;
}

bool OvStorageManager::needsMigration(const OvString& key)
{
    for (const wchar_t* prefix : {L"file://", L"mogile://", L"http://", L"fssync://"})
        if (key.compare(0, wcslen(prefix), prefix) == 0)
            return false;
    return true;
}

int OvStorageManager::pathToStorageKey(const OvPath& path, OvString& key)
{
    // A temporary provider is enough to build the key. It is not registered and has none of the
    // paths or limits configured for the registered ones.
    OvLocalStorageProvider builder;
    return builder.buildStorageKey(key, path);
}

// Takes the path part of the key's URL. The key's scheme is not examined and no provider is asked,
// so a result does not mean that the file exists.
int OvStorageManager::storageKeyToPath(const OvString& key, OvPath& path)
{
    const OvURL url(key);
    path = OvPath(url.getPath(), L'/');
    return kOk;
}

// With a reassignment object installed, that object decides and may change the user's file server.
// Without one, the user's path only has to be among those of the first local provider; if there is
// no local provider, the answer is false.
bool OvStorageManager::validateFileServer(OvUser& user)
{
    OvFileServerReassignment* reassignment = nullptr;
    {
        // The guard ends before reassignFileServer is called, so unless the caller holds the read
        // side, that code can use manager methods that need the write side without blocking
        // itself.
        StorageReadGuard guard(m_lock);
        reassignment = m_reassignment;
        if (!reassignment) {
            OvLocalStorageProvider* local = getLocalProvider();
            return local && local->hasFileServerPath(user.getFileServerPath());
        }
    }
    return reassignment->reassignFileServer(user);
}

// Keeps the pointer as given and takes no ownership, so the object must outlive its use here. Null
// switches validateFileServer back to the plain path check.
void OvStorageManager::setFileServerReassignment(OvFileServerReassignment* reassignment)
{
    StorageWriteGuard guard(m_lock);
    m_reassignment = reassignment;
}

// Applies to transactions opened from now on; those already handed out keep the name they were
// given.
void OvStorageManager::setAgentName(const std::string& agent)
{
    StorageWriteGuard guard(m_lock);
    m_agentName = agent;
}

// Returns a copy made under the guard, so a later setAgentName does not affect it.
std::string OvStorageManager::getAgentName()
{
    StorageReadGuard guard(m_lock);
    return m_agentName;
}
