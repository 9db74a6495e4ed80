// A store of datastore records addressed by identifier paths: the interface
// every store implements (the local volume over this process's databases, the
// remote volume that relays to another process). The volume manager maps paths
// to mounted volumes; datastore sessions call the volume that holds a path,
// naming the caller by its token. Any thread may call a volume.
//
// Blocking forms return a volume status. Asynchronous forms report exactly
// once to their listener through its post operation for that kind of request
// (a null listener just drops the result).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvException.h"

class OvAuthToken;
class OvDatastoreResponseListener;
class OvDsId;
class OvObjectType;
class OvQuery;
class OvRecord;
class OvTaskGroup;
class OvTestOp;

// Integrity and configuration failures of a volume (an invalid path, a corrupt
// volume record, an unreadable access list); a missing record or a denied
// access is a status, never this.
OV_DECLARE_EXCEPTION(OvVolumeException, OvException);

using OvVolumeStatus = uint32_t;

class OvVolume {
public:
    // What outlives the volume for those that only may need it later (a
    // listener whose request went there cancels it when it goes): it reaches
    // the volume while the volume lives and nothing once the volume has
    // retired. Its lock is held while the volume is used through it, so a
    // volume retiring waits for such a use to end; under it the volume's own
    // locks may be taken, never the other way round.
    class Presence {
    public:
        explicit Presence(OvVolume* volume) : m_volume(volume) {}
        // Calls use with the volume under the presence's lock; false, and use
        // is not called, once the volume has retired.
        template <class Use>
        bool withVolume(Use use)
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
            if (!m_volume)
                return false;
            use(*m_volume);
            return true;
        }
        // Raw, for comparisons and logs only: null once retired.
        OvVolume* peek();
        void retire();

    private:
        ACE_Thread_Mutex m_lock;
        OvVolume* m_volume;
    };

    static constexpr OvVolumeStatus VOL_STATUS_OK = 0;
    static constexpr OvVolumeStatus VOL_STATUS_NOT_FOUND = 1;
    static constexpr OvVolumeStatus VOL_STATUS_PERMISSION_DENIED = 2;
    // Database, transaction or internal failure; also "not supported".
    static constexpr OvVolumeStatus VOL_STATUS_SYSTEM_ERROR = 3;
    // A change id that could not be read: change ids are never negative.
    static constexpr int64_t kUnknownChangeId = -1;
    // The change id of a bucket the caller may not read.
    static constexpr int64_t kDeniedChangeId = -2;

    // Save and remove flags.
    static constexpr uint32_t FLAG_NO_DISPATCH = 0x02; // open queries do not hear of the change
    static constexpr uint32_t FLAG_REPLICA = 0x08;     // replica write
    static constexpr uint32_t FLAG_SYNC = 0x10;        // sync write: identifier and change id already set
    static constexpr uint32_t FLAG_PURGE = 0x40;       // remove physically, keep no deleted record
    // The save may be answered before it is on the disk: a crash may take it
    // until a later save is flushed (a server volume's groups; elsewhere
    // every save is flushed). Only for a save whose loss costs a retry.
    static constexpr uint32_t FLAG_NO_FLUSH = 0x80;

    OvVolume();
    // Retires the volume, if its concrete class has not done so already.
    virtual ~OvVolume();
    OvVolume(const OvVolume&) = delete;
    OvVolume& operator=(const OvVolume&) = delete;

    // Ends the volume's use; the base clears the open flag.
    virtual void close();
    virtual bool isLocal() const = 0;
    virtual bool isPersistent() const = 0;
    virtual uint32_t getVolumeId() const = 0;
    // The bucket's highest change id: 0 for a bucket without any change yet
    // (a valid answer), kUnknownChangeId when it cannot be read,
    // kDeniedChangeId when the caller may not read the bucket.
    virtual int64_t getBucketChangeId(const OvAuthToken& token, int32_t bucket) = 0;
    // A new unique identifier in the bucket.
    virtual OvVolumeStatus reserveDsId(const OvAuthToken& token, int32_t bucket, OvDsId& out) = 0;
    virtual OvVolumeStatus getRecord(const OvAuthToken& token, const OvDsId& path, std::unique_ptr<OvRecord>& out) = 0;
    virtual void getRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener) = 0;
    virtual OvVolumeStatus removeRecord(const OvAuthToken& token, const OvDsId& path, uint32_t flags,
                                        uint32_t deletionFlags) = 0;
    virtual void removeRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener,
                              uint32_t flags, uint32_t deletionFlags) = 0;
    // On success the record is replaced by the record as stored (change ids,
    // revisions and counters the volume set).
    virtual OvVolumeStatus saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t flags) = 0;
    virtual void saveRecord(const OvAuthToken& token, const OvRecord& record, OvDatastoreResponseListener* listener,
                            uint32_t flags) = 0;
    // out: the counter record after the increment.
    virtual OvVolumeStatus incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal,
                                       int64_t incrAmnt, std::unique_ptr<OvRecord>& out) = 0;
    virtual void incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                             OvDatastoreResponseListener* listener) = 0;
    // Withdraws the listener's pending asynchronous request; the base does
    // nothing (a volume that answers before returning has nothing pending).
    virtual void cancelRequest(OvDatastoreResponseListener* listener);
    // The record under path of the type that passes the operator.
    virtual OvVolumeStatus getObjectWithTest(const OvAuthToken& token, const OvObjectType& type,
                                             const OvTestOp& testOp, const OvDsId& path,
                                             std::unique_ptr<OvRecord>& out) = 0;
    // Saves every record of the list (the records stay the caller's; each is
    // replaced by its stored form). The base supports no batch: it answers
    // VOL_STATUS_SYSTEM_ERROR and touches none of them.
    virtual OvVolumeStatus saveRecords(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags);
    // As saveRecords, and once the records are saved, one more record with
    // flags of its own (the follower: what the batch brought about, such as
    // how far a download has come). It is never stored without the batch;
    // where the volume can, it goes into the batch's transaction, so that it
    // costs no commit of its own. followerStatus is its own outcome
    // (VOL_STATUS_SYSTEM_ERROR, untried, when the batch failed); on
    // VOL_STATUS_OK it holds the stored form. The base saves the batch, then
    // the follower.
    virtual OvVolumeStatus saveRecordsThen(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags,
                                           OvRecord& follower, uint32_t followerFlags, OvVolumeStatus& followerStatus);
    // Posts done to replyTo (a group that owns its tasks) once every save
    // and removal this volume answered so far is on the disk: true, or
    // false when that could not be made sure (the caller tries again
    // later). Never blocks. The base's saves are durable when answered: it
    // posts true at once. A group that leaves before its answer calls
    // OvCommitBatcher::forgetEverywhere first.
    virtual void whenDurable(OvTaskGroup& replyTo, std::function<void(bool)> done);
    // From now until it closes, whenDurable answers without waiting for
    // other callers to join a flush: for a caller about to stop. Never
    // blocks. The base's saves are durable when answered: nothing to hurry.
    virtual void hurryDurability() {}
    // Whether a save is on the disk when it is answered, so that a caller
    // may act on it at once without asking whenDurable.
    virtual bool commitsDurably() const { return true; }
    virtual OvVolumeStatus getQueryResultCount(const OvAuthToken& token, OvQuery& query, uint32_t& count) = 0;
    // The results go to the query's listener.
    virtual OvVolumeStatus executeQuery(const OvAuthToken& token, OvQuery& query) = 0;
    virtual OvVolumeStatus openQuery(const OvAuthToken& token, OvQuery& query) = 0;
    // 0 closed, 1 not open.
    virtual OvVolumeStatus closeQuery(const OvAuthToken& token, OvQuery& query) = 0;

    bool isOpen() const { return m_open; }
    // Shared with whoever must reach the volume later, if it still lives.
    std::shared_ptr<Presence> getPresence() const { return m_presence; }
    // Whether new users may be placed on this volume (from its configuration).
    bool getAssignNewUsers() const { return m_assignNewUsers; }
    void setAssignNewUsers(bool assign) { m_assignNewUsers = assign; }

protected:
    void setOpen(bool open) { m_open = open; }
    // The first step of a concrete volume's destructor: waits for a use
    // through the presence that is under way, and admits no further one,
    // before any member goes.
    void retire() { m_presence->retire(); }

private:
    const std::shared_ptr<Presence> m_presence;
    bool m_open = false;
    bool m_assignNewUsers = false;
};
