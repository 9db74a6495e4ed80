// Which of the client's three file caches holds a version, and their sizes:
// "small_file" for files under half the small cache's size, "large_file" for
// the others, "mapped_file" for content mapped into the sync folders. The
// sizes are set once by the client before its file start; any thread reads.
#pragma once

#include <cstdint>

#include "OvString.h"

class OvFileGroup;

class OvFileCacheName {
public:
    static const wchar_t* const kSmallFile;
    static const wchar_t* const kLargeFile;
    static const wchar_t* const kMappedFile;
    static constexpr int64_t kDefaultSmallFileSize = 0x20000000;
    static constexpr int64_t kDefaultLargeFileSize = 0x400000000;
    static constexpr int64_t kDefaultMappedFileSize = 0x2000000000;

    // The version's "cache_name", or for "Cache None" the cache its total
    // size chooses; "Cache None" for an empty key, a missing version or an
    // unknown size. The version is not changed.
    static OvString getCacheName(OvFileGroup& group, const OvString& key, bool mapped);
    static OvString cacheNameForSize(int64_t totalSize, bool mapped);

    // A size of 0 keeps the one set before (at first the default).
    static void setCacheSizes(int64_t small, int64_t large, int64_t mapped);
    static int64_t getSmallFileSize();
    static int64_t getLargeFileSize();
    static int64_t getMappedFileSize();
    // The three limits, in this order, through the file cache manager, which
    // saves them.
    static void setupFileCaches();
};
