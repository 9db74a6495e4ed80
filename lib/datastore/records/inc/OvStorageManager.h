// The process's entry to stored file content. Keeps the registered storage
// providers (owned, in registration order), routes every operation on a key
// to the first provider that accepts it, refuses empty and old-form keys,
// chooses the provider for new content, copies content between keys (by
// reference where the provider can, by bytes otherwise) and turns local
// paths into keys and back. It is the connection layer's storage and installs
// itself there when created. Created on first use, kept until process exit;
// any thread.
//
// Lock: a readers-writer lock over the provider list, taken for reading by
// every lookup and routed operation for its whole run (provider call
// included) and for writing by addProvider and clearProviders. A thread that
// holds the read side may take it again, even while a writer waits (a
// provider asking for another one from inside a routed call). Providers' own
// locks come after it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ace/RW_Thread_Mutex.h>

#include "OvPath.h"
#include "OvStorageAccess.h"
#include "OvStorageProvider.h"

class OvFileServerReassignment;
class OvLocalStorageProvider;
class OvUser;

class OvStorageManager : public OvStorageProvider, public OvStorageAccess {
public:
    static OvStorageManager& instance();
    // Back to a new process's state (tests): no providers, exceptions on, no
    // agent name, no reassignment. Nothing when the manager was never made.
    static void resetInstance();

    // --- provider operations, routed
    // The first provider's; 4 (logged, never thrown) without providers.
    int createStorageKey(OvString& key, const OvString& storageClass, const OvString& referenceTag,
                         const OvFileHash* hash) override;
    // The first provider's; 4 without providers.
    int createStorageKey(int orderId, const OvDsId& photoDsId, OvString& key, OvString& storageClass) override;
    // The provider the owner's preferences name, else the first one.
    int createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey, OvDatastoreSession* session,
                         OvString& key, OvString& storageClass, const OvString& referenceTag,
                         const OvFileHash* hash) override;
    int createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey, OvDatastoreSession* session,
                         OvString& key, OvString& storageClass, const OvFileHash* hash) override;
    // With exceptions off, false for a key no provider takes and for any
    // failure of the provider.
    bool exists(const OvString& key) override;
    // 5 for an empty key, an old-form key ("needs to be migrated") or a key
    // no provider takes; otherwise the provider's result.
    int createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn) override;
    int createWriteTxn(const OvString& key, const OvString& storageClass, int64_t offset, int64_t size,
                       std::unique_ptr<OvStorageTxn>& txn) override;
    int removeFile(const OvString& key) override;
    // Whether any provider accepts the key.
    bool acceptKey(const OvString& key) override;
    // The key's provider's answer; false for a key no provider takes.
    bool keyBelongsTo(const OvString& key, int32_t bucket) override;
    // The key's provider's; 5 for a key no provider takes.
    int syncContent(const OvString& key) override;
    // Passes the mode to every provider, then takes it.
    void setExceptions(bool exceptions) override;

    // --- the connection layer's storage
    // 0 and the size; 3 for a missing file (not logged), 2 when the size is
    // not known, another status for a key nothing serves.
    int32_t size(const OvString& key, int64_t& out) override;
    // A reader positioned at offset, handed out of its read transaction.
    int32_t createReadTxn(const OvString& key, uint64_t offset, std::unique_ptr<OvURLHandle>& out) override;
    // size's result, or -1 on any failure.
    int64_t getFileSize(const OvString& key);

    // --- registry
    // The manager owns the provider from now on; it takes the manager's mode.
    void addProvider(std::unique_ptr<OvStorageProvider> provider);
    // Deletes every provider.
    void clearProviders();
    // A service, whose records come from other machines, confines every
    // local provider, registered now or later, to its directories
    // (OvLocalStorageProvider::setConfined); a client does not.
    void setLocalStorageConfined(bool confined);
    // Not owned by the caller; null for an empty name or none of that name.
    OvStorageProvider* getProvider(const OvString& name);
    // The first provider (registration order) that accepts the key.
    OvStorageProvider* findProviderForKey(const OvString& key);
    // Whether the key's provider waits on a peer to read or write it
    // (OvStorageProvider::waitsOnPeer); false for a key none takes.
    bool keyWaitsOnPeer(const OvString& key);
    // preferred when given, else the first provider; null without providers.
    OvStorageProvider* chooseProvider(OvStorageProvider* preferred);
    // The provider the owner's storage preferences name; null when there are
    // none (no session, no owner, no record, no such provider). Reads the
    // record through the session, blocking: call it where a datastore read
    // may wait (a task thread), never on an event-loop thread.
    OvStorageProvider* lookupPreferredProvider(OvDatastoreSession* session, int ownerId);

    // Reads an owner's storage preferences through a session (blocking):
    // true with the named provider and the record's path when the owner has
    // a record. The preferences record lives in a module above this one,
    // which installs the reader; without one no preferences are found.
    using PreferenceReader = bool (*)(OvDatastoreSession* session, int ownerId, OvString& providerName,
                                      OvString& recordPath);
    static void setPreferenceReader(PreferenceReader reader);
    // The first registered local provider, null when there is none.
    OvLocalStorageProvider* getLocalProvider();
    // The local provider's next directory (round robin); empty without one.
    OvPath getLocalFileServerPath();

    // A file version's key made by the chosen provider; 4 (logged, never
    // thrown) without providers.
    int createStorageKey(OvStorageProvider* preferred, const OvFileGroup& group, const OvString& fileInfoKey,
                         OvDatastoreSession* session, OvString& key, OvString& storageClass,
                         const OvString& referenceTag, const OvFileHash* hash);
    // Makes the key of the group's version fileInfoKey and stores key and
    // class in the version (also when the provider failed); 3 when the group
    // has no such version.
    int createStorageKeyForFile(const OvString& fileInfoKey, OvFileGroup& group, OvString& key,
                                OvString& storageClass);

    // Fills key and class for the version fileInfoKey of group with a copy of
    // source's content: a reference where the provider can add one, else a
    // byte copy. 0, or the failure's status with exceptions off; a failed
    // byte copy leaves no destination behind.
    int copyFile(const OvFileGroup& group, const OvFileInfo& source, const OvString& fileInfoKey,
                 OvDatastoreSession* session, OvString& key, OvString& storageClass);
    // copyFile, then links the version to the copy. False when the copy
    // failed (exceptions off) or the group has no such version.
    bool copyFileAndLink(OvFileGroup& group, const OvFileInfo& source, const OvString& fileInfoKey,
                         OvDatastoreSession* session, OvString& key, OvString& storageClass);

    // Keys of none of the current forms ("file://", "mogile://", "http://",
    // "fssync://").
    static bool needsMigration(const OvString& key);
    // 0, or 5 for an empty path.
    static int pathToStorageKey(const OvPath& path, OvString& key);
    // 0; a key that does not parse throws from OvURL.
    static int storageKeyToPath(const OvString& key, OvPath& path);

    // Whether the user's file-server directory is one the local provider
    // holds, moving the user to one through the installed reassignment when
    // it is not.
    bool validateFileServer(OvUser& user);
    // Not owned; null removes.
    void setFileServerReassignment(OvFileServerReassignment* reassignment);

    // Sent by devices that speak to a server; set once by the configuration.
    void setAgentName(const std::string& agent);
    std::string getAgentName();

    static OvLogger* s_plog;

private:
    OvStorageManager();

    OvStorageProvider* firstProvider();
    // The byte copy of copyFile; 0 or the failure's status (exceptions off).
    int copyFileData(const OvFileGroup& group, const OvString& fileInfoKey, const OvString& sourceKey,
                     OvDatastoreSession* session, OvStorageProvider* target, OvString& key, OvString& storageClass);
    // Checks a key of a routed call; the provider, or null with status set.
    OvStorageProvider* routeKey(const OvString& key, const OvString& emptyMessage, int& status);
    // The key's provider's answer to call (under the read lock), or the
    // routing's failure.
    int callKeyProvider(const OvString& key, int (OvStorageProvider::*call)(const OvString&));

    ACE_RW_Thread_Mutex m_lock;
    std::vector<std::unique_ptr<OvStorageProvider>> m_providers;
    OvFileServerReassignment* m_reassignment = nullptr;
    std::string m_agentName;
    bool m_localConfined = false;
};
