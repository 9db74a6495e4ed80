// OvFileCacheManager: the operations that change where a version's file
// lives: booked into a cache where it lies, moved into a cache's directory,
// moved out of its cache into a sync folder, copied for a replica.
#include "OvFileCacheManager.h"

#include <utility>

#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvFileCache.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileOp.h"
#include "OvFileReference.h"
#include "OvFileStat.h"
#include "OvLocalStorageProvider.h"
#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvStorageManager.h"
#include "OvStorageProvider.h"
#include "OvStorageTxn.h"
#include "OvURL.h"
#include "OvURLHandle.h"
#include "OvVolume.h"

namespace {

const wchar_t* const kLocalScheme = L"file";

// Readable form for log messages, such as "/a/b:k" for group /a/b and key k. Sets and maps of
// versions are keyed by makeFileInfoPath instead, so the two must not be mixed.
OvString describeVersion(const OvPath& groupPath, const OvString& key)
{
    return groupPath.getPath() + L":" + key;
}

// The local file a "file://" key names; false for a key of another scheme,
// whose path is no local file.
bool localPathOfKey(const OvString& key, OvString& path)
{
    const OvURL url(key);
    // On false the caller's path is left as it was, so it must not be used without checking the
    // result.
    if (url.getScheme() != kLocalScheme)
        return false;
    OvPath local;
    OvStorageManager::storageKeyToPath(key, local);
    path = local.getPath();
    return true;
}

} // namespace

// True from the moment releaseFile has moved and saved the version until moveToCache takes it into
// a cache again.
bool OvFileCacheManager::isReleased(const OvPath& groupPath, const OvString& key)
{
    Guard guard(m_lock);
    return m_released.count(OvFileGroup::makeFileInfoPath(groupPath, key)) != 0;
}

// Books a file that already lies where its storage key says; nothing is moved or copied. The
// version is assigned to the cache first, then room is made, then the booking is done. Calling it
// again for a booked version succeeds without any change.
int OvFileCacheManager::cacheLocalFile(OvFileGroup& group, const OvString& key, const OvString& cacheName)
{
    Guard guard(m_lock);
    const OvPath groupPath = group.getPath();
    OV_LOG(s_plog, 8, L"cacheLocalFile " << describeVersion(groupPath, key));
    OvFileInfo* info = group.getFileInfo(key);
    if (!info) {
        OV_LOG(s_plog, 5, L"cacheLocalFile: info not found in " << groupPath << L" at key " << key);
        return kMoveVersionNotFound;
    }
    // A name that can be no cache is refused before the version is changed.
    OvFileCache* cache = getCacheUnlocked(cacheName);
    if (!cache) {
        OV_LOG(s_plog, 5, L"cacheLocalFile failed - no cache named \"" << cacheName << L"\"");
        return kMoveNoRoom;
    }
    // Saving is skipped when the name already fits, as it does when moveToCache has just stored
    // it. A failure further down leaves the new name in the version, so a caller that needs the
    // old state has to restore it itself, as moveToCache does.
    if (info->getCacheName() != cacheName) {
        info->setCacheName(cacheName);
        m_session->saveObject(group, 0);
        // The save reloads the group, which may have pruned the version.
        info = group.getFileInfo(key);
        if (!info) {
            OV_LOG(s_plog, 5, L"cacheLocalFile: info pruned from " << groupPath << L" at key " << key);
            return kMoveVersionNotFound;
        }
    }
    try {
        if (cache->isCached(groupPath, key))
            return kMoveDone;
        // Used to make sure of the room, not to keep it: the reservation is given back right
        // below, because the booking accounts for the file itself and the two together would count
        // it twice.
        if (!cache->reserveCapacity(groupPath, key, info->getTotalSize())) {
            OV_LOG(s_plog, 5, L"cacheLocalFile failed - insufficient space in cache");
            return kMoveNoRoom;
        }
        cache->releaseReservedCapacity(groupPath, key);
        // The booking uses the local size, which may exceed the total the
        // room was made for: a refusal is a failure, not a success.
        if (!cache->insertUnreferenced(group, key)) {
            OV_LOG(s_plog, 5, L"cacheLocalFile failed - the cache refused " << describeVersion(groupPath, key));
            return kMoveNoRoom;
        }
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"cacheLocalFile failed for " << describeVersion(groupPath, key) << L": " << e);
        // Exceptions from the cache are reported with the same code as a lack of room, so the
        // caller can undo its own steps by looking at one return value.
        return kMoveNoRoom;
    }
    return kMoveDone;
}

// Works in the order new key, save, booking, move, so the file is touched last. Until the save
// succeeds, a failure just restores the caller's copy; after it, the booking and the stored keys
// have to be undone as well. An empty source means that the file is found through the old storage
// key.
int OvFileCacheManager::moveToCache(const OvString& cacheName, OvFileGroup& group, const OvString& key,
                                    const OvPath& source)
{
    Guard guard(m_lock);
    const OvPath groupPath = group.getPath();
    const OvString version = describeVersion(groupPath, key);
    OV_LOG(s_plog, 8, L"moveToCache " << version);
    OvFileInfo* info = group.getFileInfo(key);
    if (!info) {
        OV_LOG(s_plog, 5, L"moveToCache could not retrieve from group " << version);
        return kMoveVersionNotFound;
    }
    // Checked before anything is changed: a version without a complete local file, or without a
    // key to find it by, has nothing that could be moved.
    if (!info->haveLocalCopy()) {
        OV_LOG(s_plog, 5, L"moveToCache: no local copy available: " << version);
        return kMoveNoLocalCopy;
    }
    if (info->getStorageKey().empty()) {
        OV_LOG(s_plog, 5, L"moveToCache: no storage key available: " << version);
        return kMoveNoLocalCopy;
    }
    if (m_released.erase(OvFileGroup::makeFileInfoPath(groupPath, key)) != 0)
        OV_LOG(s_plog, 8, L"moveToCache: removing " << version << L" from released set");

    // These are copies, not references, since the version is overwritten below and both ways of
    // undoing the move need the values from before.
    const OvString oldCacheName = info->getCacheName();
    const OvString oldKey = info->getStorageKey();
    const OvString oldClass = info->getStorageClass();
    // Puts the caller's copy of the version back as it came when nothing
    // was saved.
    auto restoreUnsaved = [&]() {
        if (OvFileInfo* current = group.getFileInfo(key)) {
            current->setCacheName(oldCacheName);
            current->setStorageKey(oldKey);
            current->setStorageClass(oldClass);
        }
    };
    // The local provider puts the file into the directory of the version's
    // cache name.
    info->setCacheName(cacheName);
    // The cast yields null when there is no provider of that name and also when it is of another
    // type, so both cases end in the same error.
    auto* local = dynamic_cast<OvLocalStorageProvider*>(OvStorageManager::instance().getProvider(L"local"));
    if (!local) {
        OV_LOG(s_plog, 5, L"moveToCache: error creating storage key: no local provider configured");
        restoreUnsaved();
        return kMoveStorageKeyFailed;
    }
    OvString newKey;
    OvString newClass;
    try {
        const int status = local->createStorageKey(group, key, m_session.get(), newKey, newClass, nullptr);
        // An empty key counts as a failure even with a good status, because it would be saved as
        // the version's location and then used as the target of the move.
        if (status != OvStorageProvider::kOk || newKey.empty()) {
            OV_LOG(s_plog, 5, L"moveToCache: error creating storage key: status " << status);
            restoreUnsaved();
            return kMoveStorageKeyFailed;
        }
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, L"moveToCache: exception creating storage key: " << e.getMessage());
        restoreUnsaved();
        return kMoveStorageKeyFailed;
    }

    info->setStorageKey(newKey);
    info->setStorageClass(newClass);
    // Nothing has been stored or moved up to here, which is why a failed save needs no more than
    // restoreUnsaved.
    const int32_t saved = m_session->saveObject(group, 0);
    if (saved != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 6, L"moveToCache: saveObject of " << groupPath << L" failed with status " << saved);
        restoreUnsaved();
        return kMoveSaveFailed;
    }

    // The version already carries cacheName, so this normally goes straight to making room and
    // booking. It comes before the move, so a full cache is noticed while the file is still in its
    // old place.
    int status = cacheLocalFile(group, key, cacheName);
    if (status != kMoveDone) {
        OV_LOG(s_plog, 6, L"moveToCache failed for " << version);
    } else {
        // Directories may be created on the way, since the cache's directory for the new key need
        // not exist yet.
        status = renameFile(source, oldKey, newKey, true);
        if (status == kMoveDone)
            return kMoveDone;
        OV_LOG(s_plog, 5, L"moveToCache: renameFile failed for " << version << L" with status " << status);
        OV_LOG(s_plog, 6, L"moveToCache: releasing file from cache due to errors");
        // The file stayed where it was: the cache must not book it at the
        // new key.
        int result = OvFileCache::kNotCached;
        // An exception here must not end the method: the stored version still names the new key,
        // and the reset below has to run whatever becomes of the booking.
        try {
            if (OvFileCache* cache = getCacheUnlocked(cacheName))
                result = cache->releaseFile(groupPath, key);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"moveToCache: releasing " << version << L" from the cache: " << e);
        }
        if (result != OvFileCache::kReleased)
            OV_LOG(s_plog, 5, L"moveToCache: releaseFile failed for " << version << L" with status " << result);
    }

    // The save may have pruned the version, so it is looked up again. Its old key and class come
    // back, but its cache becomes none and not the earlier one, unlike in restoreUnsaved.
    if (OvFileInfo* current = group.getFileInfo(key)) {
        OV_LOG(s_plog, 6, L"moveToCache: resetting storage keys due to errors");
        current->setCacheName(OvFileInfo::kCacheNone);
        current->setStorageKey(oldKey);
        current->setStorageClass(oldClass);
        m_session->saveObject(group, 0);
    } else {
        OV_LOG(s_plog, 6, L"moveToCache: info pruned, not resetting storage keys due to errors");
    }
    // This is the first failure, not the outcome of the undoing. If the source is missing, for
    // instance, kMoveSourceMissing is returned even when releasing the booking failed as well.
    return status;
}

// Consumes the caller's reference and moves the file from its cache to target. Everything that can
// fail without side effects is done first; then the cache lets go, the file moves, and the
// datastore is updated last.
int OvFileCacheManager::releaseFile(std::unique_ptr<OvFileReference> reference, const OvPath& target,
                                    OvStorageProvider& provider)
{
    Guard guard(m_lock);
    // Declared after the guard: the reference goes, dropping what it still
    // holds, before the lock is let go.
    const std::unique_ptr<OvFileReference> owned = std::move(reference);
    if (!owned) {
        OV_LOG(s_plog, 5, L"releaseFile: no file reference");
        return kMoveVersionNotFound;
    }
    const OvPath groupPath = owned->getGroup().getPath();
    const OvString key = owned->getKey();
    const OvString version = describeVersion(groupPath, key);
    OV_LOG(s_plog, 8, L"releaseFile: " << version);

    std::unique_ptr<OvFileGroup> group;
    OvFileInfo* info = nullptr;
    // Uses the stored group and not the one in the reference, because this copy is changed and
    // saved below and has to start from the current state.
    if (!lookupInfo(groupPath, key, group, info)) {
        OV_LOG(s_plog, 5, L"releaseFile: group/info lookup failed for " << version);
        return kMoveVersionNotFound;
    }
    if (info->getCacheName() == OvFileInfo::kCacheNone) {
        OV_LOG(s_plog, 5, L"releaseFile: file not assigned to cache " << version);
        return kMoveNotCached;
    }
    const auto found = m_caches.find(info->getCacheName());
    OvFileCache* cache = found == m_caches.end() ? nullptr : found->second.get();
    if (!cache || !cache->isCached(groupPath, key)) {
        OV_LOG(s_plog, 5, L"releaseFile: file not cached " << version);
        return kMoveNotCached;
    }

    OvString newKey;
    OvString newClass;
    try {
        // Two keys are in play: this one, made by the given provider, is what the version will
        // store, while targetKey below names the place the file is moved to.
        const int status = provider.createStorageKey(*group, key, m_session.get(), newKey, newClass, nullptr);
        if (status != OvStorageProvider::kOk) {
            OV_LOG(s_plog, 5, L"releaseFile: error creating storage key: status " << status);
            return kMoveStorageKeyFailed;
        }
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, L"releaseFile: exception creating storage key: " << e.getMessage());
        return kMoveStorageKeyFailed;
    }
    // The old key is the source of the move and, with the old class, what the cache needs to book
    // the file again if the move fails.
    const OvString oldKey = info->getStorageKey();
    const OvString oldClass = info->getStorageClass();
    // The target's key is made while the cache still books the version: a
    // failure here must not leave the version out of the cache while the
    // datastore still names the cache and the file lies in its directory.
    OvString targetKey;
    bool targetKeyMade = false;
    try {
        targetKeyMade = OvStorageManager::pathToStorageKey(target, targetKey) == OvStorageProvider::kOk;
    } catch (const OvStorageException&) {
        targetKeyMade = false;
    }
    if (!targetKeyMade) {
        OV_LOG(s_plog, 5, L"releaseFile " << version << L" copy from " << oldKey << L" to " << target << L" failed");
        return kMoveStorageKeyFailed;
    }

    // The caller's own reference has to go first, otherwise the cache would count it and answer
    // kReferenced even when nobody else uses the file.
    owned->release();
    int released = OvFileCache::kNotCached;
    try {
        released = cache->releaseFile(groupPath, key);
    } catch (const OvException& e) {
        // The cache record could not be removed: the version stays booked
        // and its file where it is.
        OV_LOG(s_plog, 5, L"releaseFile: releasing " << version << L" from its cache: " << e);
        return kMoveFailed;
    }
    if (released == OvFileCache::kNotCached) {
        OV_LOG(s_plog, 5, L"releaseFile: file not in cache " << version);
        return kMoveNotCached;
    }
    // Somebody else still uses the file, so it stays in the cache. The caller's reference is gone
    // all the same, and another attempt needs a new one.
    if (released == OvFileCache::kReferenced) {
        OV_LOG(s_plog, 7, L"releaseFile: file has an outstanding reference" << version);
        return kMoveReferenced;
    }

    // The empty source path makes renameFile find the file through oldKey. Directories are not
    // created here, so the one that target lies in must already exist.
    const int status = renameFile(OvPath(), oldKey, targetKey, false);
    if (status != kMoveDone) {
        OV_LOG(s_plog, 5, L"releaseFile " << version << L" copy from " << oldKey << L" to " << targetKey
                                          << L" failed with status " << status);
        // The file is still in the cache's directory: the cache books it
        // again, so that it stays consistent with the disk.
        try {
            // The version itself has not been changed yet, so booking it with its old key and
            // class is enough to make cache, datastore and disk agree again.
            cache->insertUnreferenced(groupPath, key, oldKey, oldClass, info->getTotalSize());
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"releaseFile: booking " << version << L" back into its cache: " << e);
        }
        return status;
    }

    // Changed after the move has succeeded, so that the version does not name the new place while
    // the file is still in the old one.
    info->setStorageKey(newKey);
    info->setStorageClass(newClass);
    info->setCacheName(OvFileInfo::kCacheNone);
    const int32_t saved = m_session->saveObject(*group, 0);
    if (saved != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"releaseFile: saveObject of " << version << L" failed with status " << saved);
        return kMoveSaveFailed;
    }
    // Recorded after the successful save, so isReleased does not report a version whose release
    // stopped halfway.
    m_released.insert(OvFileGroup::makeFileInfoPath(groupPath, key));
    return kMoveDone;
}

// Turns both ends into local paths, moves the file, and reduces the platform's error to one of
// three results: done, source missing or failed. If source is given, it is used as it stands and
// sourceKey matters for log messages alone.
int OvFileCacheManager::renameFile(const OvPath& source, const OvString& sourceKey, const OvString& targetKey,
                                   bool createDirectories)
{
    OvString from;
    OvString to;
    try {
        if (!source.isEmpty()) {
            from = source.getPath();
        } else {
            // The provider of the key knows where its file lies.
            std::unique_ptr<OvStorageTxn> txn;
            // The transaction is opened to learn where the file lies and is closed at the end of
            // this block, so it no longer holds the file when the move begins.
            const int status = OvStorageManager::instance().createReadTxn(sourceKey, 0, txn);
            if (status == OvStorageProvider::kNotFound) {
                OV_LOG(s_plog, 8, L"renameFile: no file at " << sourceKey);
                return kMoveSourceMissing;
            }
            // The location behind a key need not be a local file. If its URL has another scheme,
            // there is no path to move from, and that is reported as a key failure.
            if (status != OvStorageProvider::kOk || !txn
                || !localPathOfKey(txn->getHandle().getURL().getURL(), from)) {
                OV_LOG(s_plog, 5, L"renameFile: migrateKey failed");
                return kMoveStorageKeyFailed;
            }
        }
        if (!localPathOfKey(targetKey, to)) {
            OV_LOG(s_plog, 5, L"renameFile: migrateKey failed");
            return kMoveStorageKeyFailed;
        }
    } catch (const OvStorageException& e) {
        // A missing file can show up as a status above or as an exception here. Both give
        // kMoveSourceMissing, so callers can tell it from a key that could not be resolved.
        if (e.getCode() == OvStorageProvider::kNotFound) {
            OV_LOG(s_plog, 8, L"renameFile: no file at " << sourceKey);
            return kMoveSourceMissing;
        }
        OV_LOG(s_plog, 5, L"renameFile: migrateKey failed");
        return kMoveStorageKeyFailed;
    }

    const int code = OvFileOp::move(from, to, false, createDirectories);
    if (code == 0)
        return kMoveDone;
    OV_LOG(s_plog, 8, L"renameFile: move from \"" << from << L"\" to \"" << to << L"\" failed with error " << code
                                                  << L": " << formatErrorMessage(static_cast<uint32_t>(code)));
    // A missing directory on the way is reported as "path not found" for
    // either side: only the source's own absence is the missing file.
    OvFileStat stat;
    // If the target's directory is missing but the source exists, the code is "path not found" and
    // stat returns 0, so the result is kMoveFailed. If the source's own directory is gone, stat
    // fails too and the result is kMoveSourceMissing.
    const bool sourceMissing =
        code == static_cast<int>(ovplatform::kErrFileNotFound)
        || (code == static_cast<int>(ovplatform::kErrPathNotFound) && OvFileStat::stat(stat, from) != 0);
    return sourceMissing ? kMoveSourceMissing : kMoveFailed;
}

// Copies the file of source for a version of another group, saves that group and books the copy.
// Until the save succeeds nothing names the copy, so failures up to there remove it; after that it
// belongs to the replica.
int OvFileCacheManager::copyReplicatedFile(OvFileGroup& replica, const OvString& replicaKey,
                                           const OvFileInfo& source, const OvString& cacheName)
{
    Guard guard(m_lock);
    if (cacheName == OvFileInfo::kCacheNone) {
        OV_LOG(s_plog, 5, L"copyReplicatedFile called with Cache None");
        return kMoveCacheNone;
    }
    OvFileCache* cache = getCacheUnlocked(cacheName);
    if (!cache) {
        OV_LOG(s_plog, 5, L"copyReplicatedFile called with no cache (\"" << cacheName << L"\")");
        return kMoveCacheNone;
    }
    const OvPath groupPath = replica.getPath();
    const OvString version = describeVersion(groupPath, replicaKey);
    try {
        // Only a check: the copy is booked once it exists.
        if (!cache->reserveCapacity(groupPath, replicaKey, source.getTotalSize())) {
            OV_LOG(s_plog, 5, L"copyReplicatedFile failed - insufficient space in cache");
            return kMoveNoRoom;
        }
        cache->releaseReservedCapacity(groupPath, replicaKey);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"copyReplicatedFile: making room for " << version << L": " << e);
        return kMoveNoRoom;
    }
    OvFileInfo* info = replica.getFileInfo(replicaKey);
    if (!info) {
        OV_LOG(s_plog, 5, L"copyReplicatedFile: info not found in replica");
        return kMoveVersionNotFound;
    }
    // Set before the copy is made, because the local provider picks the directory by the version's
    // cache name; without it the copy would not land in the directory of this cache.
    info->setCacheName(cacheName);

    OvStorageManager& storage = OvStorageManager::instance();
    OvString newKey;
    OvString newClass;
    // Drops the copy that no saved version names.
    auto removeCopy = [&]() {
        // The lambda sees newKey by reference, so it acts on whatever the copy has filled in by
        // then. An empty key means that there is no copy to remove.
        if (newKey.empty())
            return;
        try {
            storage.removeFile(newKey);
        } catch (const OvStorageException& e) {
            // A copy that cannot be removed is just logged, so the caller still gets the code of
            // the failure that led here.
            OV_LOG(s_plog, 5, L"copyReplicatedFile: removing the copy " << newKey << L": " << e);
        }
    };
    try {
        if (!storage.copyFileAndLink(replica, source, replicaKey, m_session.get(), newKey, newClass))
            return kMoveVersionNotFound;
    } catch (const OvStorageException&) {
        OV_LOG(s_plog, 5, L"copyReplicatedFile: copyFile failed");
        return kMoveStorageKeyFailed;
    } catch (const OvException& e) {
        // The copy was made but could not be linked to the version.
        OV_LOG(s_plog, 5, L"copyReplicatedFile: copyFile failed: " << e);
        removeCopy();
        return kMoveStorageKeyFailed;
    }

    // Looked up and set again because linking the copy works on the replica and may have replaced
    // the version, so the earlier pointer and the name set through it cannot be relied on.
    if (OvFileInfo* linked = replica.getFileInfo(replicaKey))
        linked->setCacheName(cacheName);
    const int32_t saved = m_session->saveObject(replica, 0);
    if (saved != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"copyReplicatedFile: couldn't save datastore object for clone");
        // The stored replica does not know the new key, so the file would stay on the disk with
        // nothing pointing to it.
        removeCopy();
        return kMoveSaveFailed;
    }
    // If the booking fails, the copy is kept, because the saved replica already names it. The
    // status tells the caller that the file exists but is not in the cache.
    const int status = cacheLocalFile(replica, replicaKey, cacheName);
    if (status != kMoveDone)
        OV_LOG(s_plog, 5, L"copyReplicatedFile: failed to add newly copied file to the cache with status " << status);
    return status;
}
