// Stored file content as ordinary local files, addressed by "file://" keys.
// Owns a pool of file-server directories under which new content is created
// (round robin among them, a directory dropped when its volume is too full)
// and builds a version's path only from a valid file key and group DsId, so
// that the path stays inside the chosen directory. One recursive lock around
// every operation; the data itself moves later through the transaction's
// handle, outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvPath.h"
#include "OvStorageProvider.h"

class OvUser;

class OvLocalStorageProvider : public OvStorageProvider {
public:
    OvLocalStorageProvider();
    ~OvLocalStorageProvider() override;

    using OvStorageProvider::createStorageKey;
    // Under the pool's first directory: "<dir>/printStorage/<order>/<photo
    // unique part>".
    int createStorageKey(int orderId, const OvDsId& photoDsId, OvString& key, OvString& storageClass) override;
    // "<dir><group DsId>.<file key>", with dir the only pool directory (and
    // the version's cache name below it), or with several the owner user's
    // directory. Session and hash are not used.
    int createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey, OvDatastoreSession* session,
                         OvString& key, OvString& storageClass, const OvFileHash* hash) override;
    // False for a missing file, logging nothing.
    bool exists(const OvString& key) override;
    // 3 "File \"<path>\" does not exist for storage key <key>: <error>".
    int createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn) override;
    // Unconfined it checks nothing on disk: the file device does when
    // writing starts.
    int createWriteTxn(const OvString& key, const OvString& storageClass, int64_t offset, int64_t size,
                       std::unique_ptr<OvStorageTxn>& txn) override;
    // 1 (logged, never thrown) when the file cannot be unlinked.
    int removeFile(const OvString& key) override;
    // Syncs the file's content, then its folder; 3 for a key refused or a
    // file that is not there, 2 when the disk refuses the sync.
    int syncContent(const OvString& key) override;
    // Confined: whether the key resolves to a stored file of the account's
    // folder, "<pool directory>[/<one folder>]<DsId of the account's
    // bucket>.<file key>", as the keys made here are. Otherwise true.
    bool keyBelongsTo(const OvString& key, int32_t bucket) override;

    // Serving records that other machines wrote, every key is text from
    // outside: confined, each read, size, write and removal first resolves
    // its key at the call (symbolic links followed) and refuses, with 3 and
    // one log line that shows no key, a key that is overlong, holds a NUL,
    // a control character, a '%' or a backslash below the directory, a "." or
    // ".." component, or a host, lies outside every pool directory or leads
    // out of it, or names anything but a regular file; nothing is touched.
    // Off for a client, whose uploads read the user's files where they are.
    void setConfined(bool confined);
    bool isConfined();

    // The key of a local path (made absolute against the working directory);
    // 0, or 5 with key unchanged for an empty path.
    static int buildStorageKey(OvString& key, const OvPath& path);

    // Whether the file URL of the path names the path itself: a path that
    // would read as a drive or a share (':' as its third character, '\' as
    // its second) would store files somewhere else.
    static bool isStorablePath(const OvPath& path);
    // A provider whose pool is the one directory, after isStorablePath.
    static std::unique_ptr<OvLocalStorageProvider> forDirectory(const OvPath& path);

    void addFileServerPath(const OvPath& path);
    bool hasFileServerPath(const OvPath& path);
    // The next directory in round-robin order; empty when the pool is.
    OvPath getNextFileServerPath();
    // The first directory; an empty pool fails with 4.
    OvPath getDefaultFileServerPath();
    int getFileServerCount();
    // Percent in 1..100; other values are logged and ignored.
    void setUtilizationLimit(unsigned percent);
    unsigned getUtilizationLimit();
    // The fill level of the directory's volume in percent; not measured on
    // this platform (0).
    unsigned getFileServerUtilization(const OvPath& path);
    void setPrintPath(const OvPath& path);
    OvPath getPrintStoragePath();
    // The login domain in which owner users are looked up.
    void setUserDomain(const OvString& domain);

    // Longer keys are refused when confined; no key made here comes near.
    static constexpr size_t kMaxConfinedKeyLength = 4096;
    static constexpr unsigned kDefaultUtilizationLimit = 90;
    static constexpr time_t kCapacityCheckInterval = 600;
    static const wchar_t* const kDefaultUserDomain;
    static OvLogger* s_plog;

private:
    void checkCapacity();
    // The owner's directory for a pool of other than one entry; fills base or
    // returns the failure's status.
    int ownerFileServerPath(int32_t bucket, OvPath& base);
    // Builds "<base><dsid>.<fileKey>" into key when the names are safe and
    // the path stays under base; 5 otherwise.
    int buildVersionKey(const OvPath& base, const OvString& subdirectory, const OvString& dsid,
                        const OvString& fileKey, OvString& key);

    // Confined: true with the file's path and its path below the pool
    // directory (both with links resolved when the file exists), else false
    // with the reason, which holds nothing of the key. A missing file passes
    // when its nearest existing folder lies inside the directory.
    bool confineKey(const OvString& key, OvString& path, OvString& below, OvString& reason);
    // The path a call on the key works on: the key's own, or confined the
    // resolved one; false with the reason for a refused key.
    bool pathForCall(const OvString& key, OvString& path, OvString& reason);
    // Logs a refused key once, without its text.
    void logRefusedKey(const wchar_t* operation, const OvString& reason);

    ACE_Recursive_Thread_Mutex m_lock;
    // Set by the storage manager under its own lock, which a key's creation
    // takes while holding m_lock: so it is no member m_lock guards.
    std::atomic<bool> m_confined{false};
    std::vector<OvPath> m_pool;
    size_t m_cursor = 0;
    time_t m_lastCheck = 0;
    unsigned m_utilizationLimit = kDefaultUtilizationLimit;
    OvPath m_printPath;
    OvString m_userDomain;
};
