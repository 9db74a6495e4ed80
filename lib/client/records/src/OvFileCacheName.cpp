/*
 * Decides which of three named caches a file belongs in and keeps the size limits of those caches.
 * A name that the file info already carries is used as it is; otherwise the size and the mapped
 * flag choose one. The limits are shared atomics: setCacheSizes() changes them, the size rule
 * reads them on each call, and setupFileCaches() hands them to the manager. Sizes set after that
 * last step reach the manager only when it runs again.
 */
#include "OvFileCacheName.h"

#include <atomic>

#include "OvFileCacheManager.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLog.h"

const wchar_t* const OvFileCacheName::kSmallFile = L"small_file";
const wchar_t* const OvFileCacheName::kLargeFile = L"large_file";
const wchar_t* const OvFileCacheName::kMappedFile = L"mapped_file";

namespace {

OvLogger* fileCacheNameLog()
{
    // Created on first use, so that a call made while other static objects are being built still
    // finds a logger.
    static OvLogger* const log = ovGetLogger(L"libclient.OvFileCacheName");
    return log;
}

// Each limit is atomic by itself, not the three together: a reader during setCacheSizes() may see
// the new small limit beside the old large one.
std::atomic<int64_t> s_smallFileSize{OvFileCacheName::kDefaultSmallFileSize};
std::atomic<int64_t> s_largeFileSize{OvFileCacheName::kDefaultLargeFileSize};
std::atomic<int64_t> s_mappedFileSize{OvFileCacheName::kDefaultMappedFileSize};

} // namespace

OvString OvFileCacheName::getCacheName(OvFileGroup& group, const OvString& key, bool mapped)
{
    if (key.empty()) {
        OV_LOG(fileCacheNameLog(), 5, L"getCacheName: file info key empty " << group.getPath());
        return OvFileInfo::kCacheNone;
    }
    const OvFileInfo* info = group.getFileInfo(key);
    if (!info) {
        OV_LOG(fileCacheNameLog(), 5, L"getCacheName: info not found " << group.getPath() << L", file info key "
                                                                       << key);
        return OvFileInfo::kCacheNone;
    }
    OvString name = info->getCacheName();
    // The mapped flag counts only here: an info that already names a cache keeps it even when the
    // caller asks for a mapped file.
    if (name == OvFileInfo::kCacheNone)
        name = cacheNameForSize(info->getTotalSize(), mapped);
    OV_LOG(fileCacheNameLog(), 8, L"getCacheName: filegroup " << group.getPath() << L", key " << key
                                                              << L", cache name " << name);
    return name;
}

OvString OvFileCacheName::cacheNameForSize(int64_t totalSize, bool mapped)
{
    // Tested before the size, so a mapped file gets its cache even while its total size is unknown
    // (negative).
    if (mapped)
        return kMappedFile;
    if (totalSize < 0) {
        OV_LOG(fileCacheNameLog(), 5, L"getCacheName: total size not set ");
        return OvFileInfo::kCacheNone;
    }
    // A file is small when it is under half the small cache's limit: with a limit of 1000, 499
    // bytes go to the small cache and 500 to the large one. Dividing as double keeps the half of
    // an odd limit: with 1001 the border is 500.5, so 500 is still small.
    return static_cast<double>(totalSize) < static_cast<double>(getSmallFileSize()) / 2 ? kSmallFile : kLargeFile;
}

void OvFileCacheName::setCacheSizes(int64_t small, int64_t large, int64_t mapped)
{
    // Zero means "leave this limit as it is", so a caller can change one limit alone.
    if (small != 0)
        s_smallFileSize.store(small);
    if (large != 0)
        s_largeFileSize.store(large);
    if (mapped != 0)
        s_mappedFileSize.store(mapped);
}

int64_t OvFileCacheName::getSmallFileSize() { return s_smallFileSize.load(); }
int64_t OvFileCacheName::getLargeFileSize() { return s_largeFileSize.load(); }
int64_t OvFileCacheName::getMappedFileSize() { return s_mappedFileSize.load(); }

void OvFileCacheName::setupFileCaches()
{
    OvFileCacheManager& manager = OvFileCacheManager::instance();
    manager.setCacheLimit(kSmallFile, getSmallFileSize());
    manager.setCacheLimit(kLargeFile, getLargeFileSize());
    manager.setCacheLimit(kMappedFile, getMappedFileSize());
}
