// The volume over a database of this process: on the client it holds every
// record of the account the computer has seen (the Berkeley DB environment
// "lvol.db" of the data directory); configured as a server volume it serves a
// service-side store. Its creator gives it a database, a volume id and its
// conflict callbacks, mounts it and opens it once; any thread may then call
// it.
//
// Lock order for every record operation: the database lock (written through
// OvLocalVolumeLock; writes take it for writing, so the writes of one volume
// are serial), then the state lock for reading, then the mutex of the
// operation's bucket, held until the operation's changes have been handed on.
// The change-id lock is taken inside, briefly. Only open, close,
// setDatabase and setVolumeId take the state lock for writing, and none of
// them holds it across a call that leaves the volume: a new client volume
// obtains its id from the service and its login from the login manager
// between two holds (see open), so a connection whose input reaches the
// volume is never waited on under it. The open-query lock comes after the
// state lock (close drops the open queries under both); a session closing a
// query reaches closeQuery through the volume's presence, whose lock comes
// before all of these.
//
// A server volume over a database with savepoints commits saves in groups:
// each save joins a queue, and one runner at a time (the first caller to find
// no group running) takes every save queued so far, runs them one after the
// other in one transaction, each in a savepoint of its own so that a refused
// save is undone alone, commits once, hands the changes to the open queries
// in commit order and only then answers the saves, outside every lock.
// Saves that arrive while a group commits wait in the queue for the next
// group, so one flush serves them all. Once the runner's own save is
// answered it hands the role on, to a caller that waits for its save anyway
// or else to a task on the server pool (which any caller may take over
// before it starts): a caller's request never waits while other callers'
// groups run. That task runs groups for as long as saves wait and hands each
// committed group's answers to the volume's answer thread, so the next group
// starts without waiting for them. A group holds the database lock for
// writing and the state lock for reading for its whole run, as one save
// does; the queue's own lock is taken last and only around the queue and the
// hand-over, never while calling out.
//
// Every record operation that ends with VOL_STATUS_SYSTEM_ERROR is repeated,
// up to 10 attempts; a refusal that a repeat cannot change (a type change, a
// change id that would go down, an identifier that cannot be used) fails at
// once. Asynchronous forms run the blocking form on the calling thread and
// post the result before they return.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ace/RW_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvCountdown.h"
#include "OvDsId.h"
#include "OvLoginInfo.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvString.h"
#include "OvVolume.h"
#include "OvVolumeMetricAggregator.h"

class OvAcl;
class OvCommitBatcher;
class OvRecursiveMembershipQueryTester;
class OvDatabase;
class OvDatastoreObject;
class OvLocalVolumeInfo;
class OvLocalVolumeOperation;
class OvLogger;
class OvOrphanManager;
class OvPath;
class OvPostConflictResolutionCallback;
class OvPreConflictResolutionCallback;
class OvRefVectorMembership;
class OvResourceUsageAccounting;
class OvStoredContentRemoval;
class OvTaskGroup;
class OvTaskManager;
class OvThreadTaskManager;
class OvTxn;
struct OvPendingChange;

class OvLocalVolume : public OvVolume {
public:
    // Attempts of an operation that keeps failing with a system error.
    static constexpr int kMaxAttempts = 10;
    // Change ids are reserved in blocks of this many.
    static constexpr int64_t kChidBlock = 100;
    // Requested access of a permission check.
    static constexpr uint32_t ACCESS_READ = 1;
    static constexpr uint32_t ACCESS_WRITE = 2;
    // Collections an access-list walk climbs above a record, at most.
    static constexpr int32_t kMaxAclDepth = 100;
    // Children whose orphan flags one transaction updates.
    static constexpr int32_t kOrphanBatch = 25;
    // Seconds a client keeps a removed record before it purges it.
    static constexpr int32_t kPurgeDelaySeconds = 60;

    OvLocalVolume();
    // Deletes the callbacks, closes the volume, then releases what it owns.
    ~OvLocalVolume() override;

    // --- configuration (before open)
    // Takes the database (the previous one is deleted when it is another).
    void setDatabase(std::unique_ptr<OvDatabase> database);
    OvDatabase* getDatabase() const { return m_database.get(); }
    void setVolumeId(uint32_t volumeId);
    // A server volume stamps change ids itself, records creating agents and
    // refuses batches; a client volume stamps local change ids.
    void setServer(bool server) { m_server = server; }
    bool isServer() const { return m_server; }
    // Run, in registration order, for records whose type is or derives from
    // type: after the merge (save callbacks) or before it (filter callbacks).
    void addSaveCallback(const OvObjectType& type, std::unique_ptr<OvPostConflictResolutionCallback> callback);
    void addFilterCallback(const OvObjectType& type, std::unique_ptr<OvPreConflictResolutionCallback> callback);
    // Drops every save and filter callback registered for exactly type, so
    // that a start that sets the whole list does not add to an earlier one.
    void removeCallbacks(const OvObjectType& type);
    // The callbacks registered for exactly type, in order (not owned).
    std::vector<OvPostConflictResolutionCallback*> getSaveCallbacks(const OvObjectType& type);
    std::vector<OvPreConflictResolutionCallback*> getFilterCallbacks(const OvObjectType& type);
    // Where a server volume runs its follow-up work and orphan updates (not
    // owned; null, the default: the shared thread task manager).
    void setServerTaskManager(OvTaskManager* manager) { m_serverTaskManager = manager; }
    // Whether a server volume over a database with savepoints commits its
    // saves in groups (the default) or one transaction per save.
    void setGroupCommit(bool grouped) { m_groupCommit = grouped; }
    // Names a file group's conflict copy after where its version came from
    // and saves it as a new group of the branch's bucket, with the caller's
    // token. Runs as a task after the save that split it off; failures are
    // logged.
    static void saveReplicatedGroup(const OvAuthToken& token, OvLocalVolume* volume, const OvRecord& branch,
                                    const OvString& key);
    // Not owned; null (the default) counts no usage.
    void setResourceAccounting(OvResourceUsageAccounting* accounting) { m_accounting = accounting; }
    OvResourceUsageAccounting* getResourceAccounting() const { return m_accounting; }

    // Opens the database and loads (or, on first use, creates) the volume
    // information; see the source for the steps. Configuration and integrity
    // failures throw OvVolumeException; a client volume that cannot open, or
    // any volume whose stored schema is not this system's, ends the process
    // through ovFatal.
    virtual void open();
    // Drops the registrations of its open queries (no change reaches them
    // afterwards; their owners' later closes find nothing here), then closes
    // the database and forgets the bucket mutexes; nothing more when not
    // open.
    void close() override;

    bool isLocal() const override { return true; }
    // Over a store whose commits return before they are on the disk, through
    // the volume's batcher (made at open, stopped at close: a caller waiting
    // then hears false); else at once.
    void whenDurable(OvTaskGroup& replyTo, std::function<void(bool)> done) override;
    void hurryDurability() override;
    // False over a store that commits lazily, open or closed.
    bool commitsDurably() const override { return !m_lazyCommits.load(); }
    // False only over an in-memory database.
    bool isPersistent() const override;
    uint32_t getVolumeId() const override;

    int64_t getBucketChangeId(const OvAuthToken& token, int32_t bucket) override;
    OvVolumeStatus reserveDsId(const OvAuthToken& token, int32_t bucket, OvDsId& out) override;
    OvVolumeStatus getRecord(const OvAuthToken& token, const OvDsId& path, std::unique_ptr<OvRecord>& out) override;
    void getRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener) override;
    OvVolumeStatus removeRecord(const OvAuthToken& token, const OvDsId& path, uint32_t flags,
                                uint32_t deletionFlags) override;
    void removeRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener,
                      uint32_t flags, uint32_t deletionFlags) override;
    OvVolumeStatus saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t flags) override;
    void saveRecord(const OvAuthToken& token, const OvRecord& record, OvDatastoreResponseListener* listener,
                    uint32_t flags) override;
    OvVolumeStatus incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                               std::unique_ptr<OvRecord>& out) override;
    void incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                     OvDatastoreResponseListener* listener) override;
    OvVolumeStatus getObjectWithTest(const OvAuthToken& token, const OvObjectType& type, const OvTestOp& testOp,
                                     const OvDsId& path, std::unique_ptr<OvRecord>& out) override;
    // One transaction for the whole list, all in one bucket; a record that is
    // not found is skipped (its result is an empty record), any other failure
    // saves nothing.
    OvVolumeStatus saveRecords(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags) override;
    // The follower is saved after the batch's records, inside the batch's
    // transaction as a savepoint of its own where the database has them: a
    // follower refused is undone alone and the batch kept; a batch that
    // fails takes the follower with it. Its open queries are told after the
    // batch's, in commit order.
    OvVolumeStatus saveRecordsThen(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags,
                                   OvRecord& follower, uint32_t followerFlags, OvVolumeStatus& followerStatus) override;
    OvVolumeStatus getQueryResultCount(const OvAuthToken& token, OvQuery& query, uint32_t& count) override;
    OvVolumeStatus executeQuery(const OvAuthToken& token, OvQuery& query) override;
    OvVolumeStatus openQuery(const OvAuthToken& token, OvQuery& query) override;
    OvVolumeStatus closeQuery(const OvAuthToken& token, OvQuery& query) override;

    // The next change id. Whenever the id reaches the stored high-water mark,
    // a raised mark is written in txn first; the mark counts as stored only
    // once txn commits (see noteTxnEnded), so a mark lost with an aborted
    // transaction is written again by the next id. Throws OvVolumeException
    // "Could not save info object" when the mark cannot be written.
    int64_t nextChangeId(OvTxn* txn);
    // The mutex of a bucket, created on first use.
    ACE_Thread_Mutex& getBucketLock(int32_t bucket);
    // The membership tester of a client volume (null for a service volume,
    // or over a store that offers none).
    OvRecursiveMembershipQueryTester* getMembershipTester() const { return m_membershipTester.get(); }

    // --- queries
    // Registers an open query under the bucket of its path (-1 without one).
    void addOpenQuery(OvQuery& query);
    // 0 removed, 1 not registered.
    OvVolumeStatus removeOpenQuery(OvQuery& query);
    size_t openQueryCount();
    // Forgets every open query, once no change is being delivered to one.
    void dropOpenQueries();

    // --- access control (the store is read in txn when one is given)
    // Whether the token may read (ACCESS_READ) or write (ACCESS_WRITE) the
    // record. Throws OvVolumeException when an access list or a parent
    // collection cannot be read.
    bool checkPermission(const OvAuthToken& token, const OvRecord& record, uint32_t requested,
                         OvTxn* txn = nullptr);
    // The access list stored at the principal's identifier; null when there
    // is none (or the record there is not an access list).
    std::unique_ptr<OvAcl> getAcl(const OvDsId& principal, OvTxn* txn = nullptr);
    // Collection records read during one check or one query's results; an
    // null record marks a collection that is missing or deleted.
    using ParentCache = std::map<OvString, std::unique_ptr<OvRecord>>;
    bool checkAclPermissions(const OvRecord& record, const OvAuthToken& token, const OvAcl& acl, ParentCache& cache,
                             uint32_t requested, int32_t depth, OvTxn* txn = nullptr);
    // Stamps the new list's changed entries with its "ch"; stored: the list
    // it replaces (null for a new one).
    void updateAclChangeIds(OvRecord& newAcl, const OvRecord* stored);
    // Whether read access to the record was revoked through either list, and
    // the change id at which.
    bool getAccessRevokedChangeId(const OvAuthToken& token, const OvRecord& record, const OvAcl* requester,
                                  const OvAcl* publicAcl, int64_t& chid);
    // The latest update change id of the read entries through which the list
    // grants the record (0 when none).
    static int64_t latestReadEntryChid(const OvRecord& record, const OvAcl& acl);
    // Whether a writer that is neither a superuser nor the bucket's owner may
    // make this change to who may read or write: no access list (nor any
    // record in their place), no change of the access flags, and every
    // collection joined or left writable as stored. stored: null for a new
    // record.
    bool mayChangeAccess(const OvAuthToken& token, const OvRecord* stored, const OvRecord& incoming,
                         OvTxn* txn = nullptr);
    // Whether the token may read anything in the bucket: a superuser, the
    // owner, or a caller one of whose two lists grants read somewhere.
    bool mayReadBucket(const OvAuthToken& token, int32_t bucket);
    // The requester's and the public list of a bucket.
    void loadAcls(const OvAuthToken& token, int32_t bucket, std::unique_ptr<OvAcl>& requester,
                  std::unique_ptr<OvAcl>& publicAcl, OvTxn* txn = nullptr);

    // --- server upkeep
    // Continues a batched orphan update of the collection's former members.
    OvVolumeStatus updateOrphanMemberships(const OvDsId& collection);
    // The removals queued on a client volume and not yet run.
    size_t pendingPurgeCount();
    // A server volume's orphan manager while open (else null).
    OvOrphanManager* getOrphanManager() const { return m_orphanManager.get(); }

    // The volume's query counts per agent.
    OvVolumeMetricAggregator& getMetrics() { return m_metrics; }

    static OvLogger* s_plog;
    static OvLogger* s_pperf;

private:
    friend class OvLocalVolumeLock;
    friend class OvLocalVolumeOperation;
    friend class OvLocalVolumeDbListener;
    friend class OvAsyncLocalVolPurgeTask;
    friend class OvOrphanManager;

    // An open query in the registry; the mutex serialises deliveries to it.
    struct OpenQueryEntry {
        OpenQueryEntry(OvQuery& q, const OvAuthToken& t);
        OvQuery* query;
        OvPath path;
        // The opener's token, as stored in the query (it cannot change while
        // the query is open), kept here so that dispatch reads it unlocked.
        OvAuthToken token;
        ACE_Thread_Mutex mutex;
    };
    // What every open query is told about one change, worked out once.
    // The access flags and the access-list test are read when a query
    // first needs them: most changes reach no query that does.
    struct ChangeFacts {
        explicit ChangeFacts(const OvPendingChange& pending) : change(pending) {}

        const OvPendingChange& change;
        OvDsId path{};
        int32_t bucket = -1;
        int64_t chid = 0;
        OvQuery::RecordFields fields{};

        uint32_t accessFlags() const;
        bool acl() const;

    private:
        mutable bool m_accessFlagsRead = false;
        mutable uint32_t m_accessFlags = 0;
        mutable int8_t m_acl = -1;
    };

    // Internal status: a system error that repeating cannot mend. Reported
    // as VOL_STATUS_SYSTEM_ERROR without another attempt.
    static constexpr OvVolumeStatus kFinalSystemError = 0x80000003u;

    // --- group commit of a server volume's saves (OvLocalVolumeGroupCommit)
    struct GroupSave;
    class GroupTask;
    class GroupAnswerTask;
    // Whether this volume's saves are committed in groups.
    bool groupsSaves() const;
    // Queues the save and, when no other runner is at work, runs its group.
    // The save's answer may come from another thread.
    void submitGroupSave(std::unique_ptr<GroupSave> save);
    // Queues the save; true when the caller is to run groups now.
    bool queueGroupSave(std::unique_ptr<GroupSave> save);
    // Takes the next group from the queue, runs it and answers its saves
    // (answerAside: on an answer task, while the caller goes on); false,
    // with the role given up, when the queue was empty.
    bool runNextGroup(bool answerAside = false);
    // Hands each save of a run group its result, outside every lock.
    static void answerGroup(std::vector<std::unique_ptr<GroupSave>>& group);
    // Runs groups until done answers true (one group when null), then hands
    // the role on.
    void runGroupsAndHandOff(const std::function<bool()>& done);
    void handOffGroups();
    // A posted task's run: nothing when a caller took the role meanwhile.
    void continueGroups();
    // Close: no task runs a group from now on; what waits for one runs here.
    void stopGroupTasks();
    // Runs one group under the locks; fills each save's status and result.
    void runGroup(std::vector<std::unique_ptr<GroupSave>>& group);
    // Runs the group's saves in txn; true when at least one was kept.
    bool runGroupMembers(std::vector<std::unique_ptr<GroupSave>>& group, OvTxn& txn);
    // After the members, in txn: each bucket's change id once, raised to the
    // highest its kept saves stored.
    OvVolumeStatus writeGroupBucketChids(std::vector<std::unique_ptr<GroupSave>>& group, OvTxn& txn);
    OvVolumeStatus saveGroupMemberOnce(GroupSave& save, OvTxn& txn);
    // The blocking save of a grouping volume: waits for its group.
    OvVolumeStatus saveRecordInGroup(const OvAuthToken& token, OvRecord& record, uint32_t flags);

    // --- opening
    // What a client volume created now is created with, obtained between the
    // two passes of its open with no lock of the volume held: the volume id
    // (the configured one, else the service's) and the login it stores.
    struct NewVolumeInfo {
        uint32_t volumeId = 0;
        bool bootstrapped = false;
        OvLoginInfo login;
    };
    // One pass of the open, under the state lock. Returns false, with the
    // database left open and nothing written, when a client volume has no
    // volume information yet and created is null: the caller fetches it and
    // calls again. With created, the information is made from it unless
    // another open stored some meanwhile.
    bool openUnderLock(const NewVolumeInfo* created);
    // The database, its helpers and the slow-query logger; under the lock.
    void openDatabase();
    // Closes what a failed open left and reports the failure: rethrown on a
    // server volume, the end of the process on a client volume.
    void failOpen(const OvString& what);
    // Creates the directory when asked and makes it and its files the
    // owner's alone.
    void restrictToOwner(const OvString& directory, bool create);
    // Loads or creates the volume information and reserves this run's
    // change ids, in one transaction; false (nothing written) as
    // openUnderLock describes.
    bool loadOrCreateInfo(const NewVolumeInfo* created);
    void checkInfo(std::unique_ptr<OvDatastoreObject> object);
    void initNewInfo(const OvDsId& infoId);
    // Called with no lock of the volume held: a client without an id asks
    // the service through the installed bootstrap (a network round trip),
    // and the login manager hands over the login to store. Throws
    // OvVolumeException when either is missing.
    NewVolumeInfo prepareNewVolume();
    // After the first open of a client volume whose id was just obtained:
    // the records it starts with, then the login manager hears it is done.
    void finishClientBootstrap();
    void saveLoginInfo(OvTxn* txn, const OvLoginInfo& login);
    // The operation's transaction ended; a mark written in it becomes the
    // stored one on commit and is forgotten otherwise.
    void noteTxnEnded(OvTxn* txn, bool committed);
    OvVolumeStatus notOpen(const wchar_t* opName);
    OvVolumeStatus notSupported(const wchar_t* opName);

    // --- reading and writing the database
    void checkPath(const OvPath& path) const;
    OvVolumeStatus getFromDb(const OvPath& path, std::unique_ptr<OvRecord>& out, OvTxn* txn);
    // previous: the stored version an update replaces (null for a new record).
    OvVolumeStatus writeToDb(const OvPath& path, OvRecord& record, OvTxn* txn, const OvRecord* previous = nullptr);

    // --- record operations (one attempt each)
    OvVolumeStatus getRecordOnce(const OvAuthToken& token, const OvDsId& path, std::unique_ptr<OvRecord>& out);
    OvVolumeStatus saveRecordOnce(const OvAuthToken& token, const OvRecord& record, OvRecord& result,
                                  uint32_t flags);
    // A record saved after a batch in its transaction (saveRecordsThen).
    struct BatchFollower;
    OvVolumeStatus saveRecordsOnce(const OvAuthToken& token, const std::vector<OvRecord*>& records,
                                   uint32_t flags, BatchFollower* follower = nullptr);
    int32_t mergeType(uint32_t flags) const;
    // A record's identifier as a save uses it, parsed once.
    struct SaveTarget {
        OvDsId path;
        int32_t bucket = -1;
        bool valid = false;
        // No unique part, or no parse at all.
        bool bucketRoot = true;
        // The path field carries a revision (the record was stored before).
        bool stamped = false;
    };
    static SaveTarget targetOf(const OvRecord& record);
    // The same, with the text the parse fills (and only tests for
    // emptiness) kept by the caller, so that a batch parses without a new
    // text per record.
    static SaveTarget targetOf(const OvRecord& record, OvString& unique);
    // The follower of a batch, saved as a member of the batch's transaction
    // (op's) in a savepoint; the member is returned for what follows the
    // commit, null when the follower was refused (undone alone). A failure
    // to write its bucket's change id fails the batch (returned).
    OvVolumeStatus saveBatchFollower(OvLocalVolumeOperation& op, const SaveTarget& target, BatchFollower& follower,
                                     std::unique_ptr<OvLocalVolumeOperation>& member);
    // The bucket the access checks see for a save's target: -1 when its
    // identifier does not parse, as for any other record.
    static int32_t accessBucketOf(const SaveTarget& target) { return target.valid ? target.bucket : -1; }
    // The access checks of a record whose identifier and bucket the caller
    // already has (the record's own "p", parsed): what the public forms do
    // after reading and parsing it themselves.
    bool checkPermissionAt(const OvAuthToken& token, const OvRecord& record, const OvDsId& path, int32_t bucket,
                           uint32_t requested, OvTxn* txn);
    bool mayChangeAccessAt(const OvAuthToken& token, const OvRecord* stored, const OvRecord& incoming,
                           const OvDsId& path, int32_t bucket, OvTxn* txn);
    // Saves the record inside the operation's transaction; on 0 newOut holds
    // the stored record and oldOut the one it replaced (null when new).
    // One save inside the operation's transaction (its savepoint for a group
    // member) up to its commit, with the quota and the bucket change id; on
    // 0 result holds what the caller is answered. Aborts on failure.
    OvVolumeStatus saveAndCommit(OvLocalVolumeOperation& op, const SaveTarget& target, const OvRecord& record,
                                 OvRecord& result);
    OvVolumeStatus saveInTxn(OvLocalVolumeOperation& op, const SaveTarget& target, const OvRecord& record,
                             std::unique_ptr<OvRecord>& oldOut, std::unique_ptr<OvRecord>& newOut);
    OvVolumeStatus saveNewRecord(OvLocalVolumeOperation& op, const SaveTarget& target, OvRecord& record,
                                 std::unique_ptr<OvRecord>& out, int32_t mergeType);
    OvVolumeStatus updateRecord(OvLocalVolumeOperation& op, OvRecord& stored, OvRecord& incoming,
                                const OvDsId& dsId, int32_t mergeType, std::unique_ptr<OvRecord>& out);
    // Post-conflict callbacks on a copy of the merged record, merged back
    // when any changed it.
    // A callback's OvException fails the save (final, logged).
    OvVolumeStatus runSaveCallbacks(OvLocalVolumeOperation& op, OvRecord& merged);
    // What of a removed file group's stored content goes once the removal
    // has committed (server; read in the removal's transaction).
    void planRemovedContent(const OvRecord& group, OvTxn* txn, OvStoredContentRemoval& removal);
    // The service's side of pruning: the stored content of the versions the
    // save callbacks took out of the group (before: the merged group, after:
    // the callbacks' copy) goes once the save has committed.
    void removePrunedContent(OvLocalVolumeOperation& op, const OvRecord& before, const OvRecord& after);
    // The file-group step of a save, after the merge: a new group's first
    // head becomes its last key; over a stored group a server resolves its
    // versions (a conflict copy is saved once the save has committed) and a
    // client chooses its last key. A failure is logged with the group's path
    // (the save's identifier) and fails the save before anything is written.
    OvVolumeStatus resolveFileGroup(OvLocalVolumeOperation& op, const OvRecord* stored, OvRecord& merged,
                                    const OvDsId& path);
    void runFilterCallbacks(OvRecord& incoming, const OvRecord& stored);

    // --- quota
    bool usageOf(const OvRecord* record, int32_t& type, int64_t& amount);
    // usageOf for a record known to lie in bucket (the save's parse of its
    // path), which is not read again.
    bool usageIn(const OvRecord* record, int32_t bucket, int32_t& type, int64_t& amount);
    // bucket: the one both records lie in, as the save parsed it.
    OvVolumeStatus accountQuota(OvLocalVolumeOperation& op, int32_t bucket, const OvRecord* oldRecord,
                                const OvRecord* newRecord, bool buffered);
    OvVolumeStatus adjustQuota(OvLocalVolumeOperation& op, int32_t type, int64_t delta, bool buffered);
    OvVolumeStatus flushQuota(OvLocalVolumeOperation& op);

    // Hands the operation's changes on once it has committed.
    void dispatchChanges(OvLocalVolumeOperation& op);
    static ChangeFacts factsOf(const OvPendingChange& change);
    // Hands one query (registered under bucket) the changes it may take.
    void offerChanges(OpenQueryEntry& entry, int32_t bucket, const std::vector<ChangeFacts>& changes);
    void deliverChange(OpenQueryEntry& entry, const ChangeFacts& facts);
    // The read check of a change for one query's opener.
    bool mayRead(const OvAuthToken& token, const ChangeFacts& facts);

    // --- queries (one attempt each; the callers hold the locks)
    OvVolumeStatus executeQueryOnce(const OvAuthToken& token, OvQuery& query);
    // Hands the query's matches that the token may read to the query, or
    // only counts them; delivered: how many. The callers have checked the
    // path.
    OvVolumeStatus walkQuery(const OvAuthToken& token, OvQuery& query, bool counting, int32_t& delivered);
    static int32_t bucketOfPath(const OvPath& path);
    static bool isSuperuser(const OvAuthToken& token);

    // --- removal and counters (one attempt each)
    OvVolumeStatus removeRecordOnce(const OvAuthToken& token, const OvDsId& path, std::unique_ptr<OvRecord>& out,
                                    uint32_t flags, uint32_t deletionFlags);
    OvVolumeStatus incrCounterOnce(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                                   std::unique_ptr<OvRecord>& out);
    OvVolumeStatus getObjectWithTestOnce(const OvAuthToken& token, const OvObjectType& type, const OvTestOp& testOp,
                                         const OvDsId& path, std::unique_ptr<OvRecord>& out);
    void queuePurge(const OvDsId& path);
    // Runs a queued purge.
    void purgeNow(const OvDsId& path);

    // --- the highest change id stored per bucket
    // Loads the bucket's value into the cache (from its record, else from the
    // records of the bucket); called with no transaction of this thread open.
    OvVolumeStatus primeBucketChid(int32_t bucket);
    // Raises the operation's bucket value to the highest "ch" its changes
    // stored, written in its transaction; call before the commit.
    OvVolumeStatus writeBucketChid(OvLocalVolumeOperation& op);
    // The same for a bucket and value; written: the value written, 0 when
    // the cached one was already as high.
    OvVolumeStatus writeBucketChid(int32_t bucket, int64_t stored, OvTxn* txn, int64_t& written);
    // After the commit: the written value becomes the cached one.
    void noteBucketChidCommitted(OvLocalVolumeOperation& op);
    // What follows a commit: the bucket's change id and the orphan update
    // requests the operation stored.
    void afterCommit(OvLocalVolumeOperation& op);
    static OvDsId bucketChidPath(int32_t bucket);

    // --- server upkeep
    // Membership bookkeeping of a server save: removed memberships stamped,
    // added ones checked for orphaned parents, tags. previous null: new.
    OvVolumeStatus serverMembershipUpkeep(OvLocalVolumeOperation& op, OvRecord& merged, const OvRecord* previous);
    // Runs the tag manager's generators for the record on a server volume and
    // merges their changes into it; a generator's exception is a system error.
    OvVolumeStatus applyTags(OvRecord& merged);
    bool checkForOrphanMemberships(OvTxn* txn, std::map<OvString, bool>& cache, const OvPath& child,
                                   const OvRefVectorMembership& membership);
    OvVolumeStatus updateOrphanChildren(OvLocalVolumeOperation& op, const OvDsId& collection, bool exists);
    // At most kOrphanBatch children whose orphan flag is to change.
    void findOrphanChildren(const OvDsId& collection, bool exists, std::vector<std::unique_ptr<OvRecord>>& out);
    void markOrphanChild(OvLocalVolumeOperation& op, const OvDsId& collection, const OvRecord& child, bool orphan);
    // Leaves the rest of the work to the orphan manager.
    void storeOrphanRequest(OvLocalVolumeOperation& op, const OvDsId& collection);
    static bool isCollection(const OvRecord& record);
    static bool isAclRecord(const OvRecord& record);
    // The collection at the path as stored, read once per cache (null when
    // missing or deleted); throws when it cannot be read.
    const OvRecord* cachedParent(const OvDsId& parentPath, ParentCache& cache, OvTxn* txn);
    // Whether either list lets the token write the collection's vector.
    bool mayWriteMembership(const OvAuthToken& token, const OvDsId& collection, const OvString& vectorName,
                            const OvAcl* requester, const OvAcl* publicAcl, ParentCache& cache, OvTxn* txn);

    std::unique_ptr<OvDatabase> m_database;
    // Written under the state lock; read without it (the volume manager asks
    // for it under its own lock, which a volume being opened may wait for).
    std::atomic<uint32_t> m_volumeId{0};
    bool m_server = false;
    std::unique_ptr<OvLocalVolumeInfo> m_info;
    // Set while open reports a stored schema this system cannot read.
    bool m_schemaRejected = false;
    // Set while open when the volume id was just obtained from the service.
    bool m_idBootstrapped = false;
    // Between the two passes of a new client volume's open: the database is
    // open, the volume is not. Under the state lock.
    bool m_awaitingNewInfo = false;
    std::unique_ptr<OvRecursiveMembershipQueryTester> m_membershipTester;
    // While open over a store that commits lazily. Shared: a caller keeps
    // the batcher it took while close stops it (its late waits are answered
    // at once). Guarded by its own mutex, never held while calling it.
    std::shared_ptr<OvCommitBatcher> m_commitBatcher;
    ACE_Thread_Mutex m_commitBatcherLock;
    // Set at open: whether the store commits lazily.
    std::atomic<bool> m_lazyCommits{false};
    // Takes the batcher away and stops it: before the database closes.
    void stopCommitBatcher();
    // The batcher while open over a lazy store, else null.
    std::shared_ptr<OvCommitBatcher> commitBatcher();
    OvResourceUsageAccounting* m_accounting = nullptr;
    OvVolumeMetricAggregator m_metrics;

    // Change ids: the last one handed out, the mark known to be stored, and a
    // raised mark written in a transaction that has not ended yet.
    int64_t m_currentChid = 0;
    int64_t m_storedMark = 0;
    int64_t m_pendingMark = 0;
    OvTxn* m_pendingMarkTxn = nullptr;

    mutable ACE_RW_Thread_Mutex m_stateLock;
    ACE_RW_Thread_Mutex m_chidLock;
    ACE_RW_Thread_Mutex m_databaseLock;
    ACE_RW_Thread_Mutex m_bucketTableLock;
    std::unordered_map<uint32_t, std::unique_ptr<ACE_Thread_Mutex>> m_bucketLocks;

    ACE_RW_Thread_Mutex m_openQueryLock;
    std::multimap<int32_t, std::unique_ptr<OpenQueryEntry>> m_openQueries;

    // Runs the slow-query logger.
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    // Client: the delayed purges, one at a time. Server: follow-up saves.
    std::unique_ptr<OvTaskGroup> m_clientTaskGroup;
    std::unique_ptr<OvTaskGroup> m_serverTaskGroup;
    std::unique_ptr<OvOrphanManager> m_orphanManager;
    OvTaskManager* m_serverTaskManager = nullptr;

    // The highest change id stored per bucket, as known to be committed.
    ACE_Thread_Mutex m_bucketChidLock;
    std::unordered_map<int32_t, int64_t> m_bucketChids;

    // Saves waiting for the next group, who runs groups, and the task group
    // a runner hands over to; under m_groupLock, held only around the queue
    // and the hand-over.
    enum class GroupRunner { Idle, Running, Posted };
    ACE_Thread_Mutex m_groupLock;
    std::vector<std::unique_ptr<GroupSave>> m_groupQueue;
    GroupRunner m_groupRunner = GroupRunner::Idle;
    // Callers inside a group save (waiting for it, or running groups on
    // their own thread): close waits until none is left, since a runner
    // still hands over or takes the lock after its own save is answered.
    OvCountdown m_groupCallers;
    // On the server pool; made on the first hand-over. While stopped (from
    // close until the next open) a runner goes on itself instead.
    std::unique_ptr<OvTaskGroup> m_groupTasks;
    bool m_groupTasksStopped = false;
    // Serial, on a thread of their own: the answers of the groups a task
    // ran, in commit order. Made with the first; drained, never dropped, at
    // close. The thread outlives the group.
    std::unique_ptr<OvThreadTaskManager> m_groupAnswerThread;
    std::unique_ptr<OvTaskGroup> m_groupAnswers;
    std::atomic<bool> m_groupCommit{true};

    std::vector<std::pair<OvObjectType, std::unique_ptr<OvPostConflictResolutionCallback>>> m_saveCallbacks;
    std::vector<std::pair<OvObjectType, std::unique_ptr<OvPreConflictResolutionCallback>>> m_filterCallbacks;
};
