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
#include <memory>
#include <vector>

#include "OvException.h"

class OvAuthToken;
class OvDatastoreResponseListener;
class OvDsId;
class OvObjectType;
class OvQuery;
class OvRecord;
class OvTestOp;

// Integrity and configuration failures of a volume (an invalid path, a corrupt
// volume record, an unreadable access list); a missing record or a denied
// access is a status, never this.
OV_DECLARE_EXCEPTION(OvVolumeException, OvException);

using OvVolumeStatus = uint32_t;

class OvVolume {
public:
    static constexpr OvVolumeStatus VOL_STATUS_OK = 0;
    static constexpr OvVolumeStatus VOL_STATUS_NOT_FOUND = 1;
    static constexpr OvVolumeStatus VOL_STATUS_PERMISSION_DENIED = 2;
    // Database, transaction or internal failure; also "not supported".
    static constexpr OvVolumeStatus VOL_STATUS_SYSTEM_ERROR = 3;

    // Save and remove flags.
    static constexpr uint32_t FLAG_NO_DISPATCH = 0x02; // open queries do not hear of the change
    static constexpr uint32_t FLAG_REPLICA = 0x08;     // replica write
    static constexpr uint32_t FLAG_SYNC = 0x10;        // sync write: identifier and change id already set
    static constexpr uint32_t FLAG_PURGE = 0x40;       // remove physically, keep no deleted record

    OvVolume() = default;
    virtual ~OvVolume();
    OvVolume(const OvVolume&) = delete;
    OvVolume& operator=(const OvVolume&) = delete;

    // Ends the volume's use; the base clears the open flag.
    virtual void close();
    virtual bool isLocal() const = 0;
    virtual bool isPersistent() const = 0;
    virtual uint32_t getVolumeId() const = 0;
    // 0 when it cannot be read.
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
    virtual OvVolumeStatus getQueryResultCount(const OvAuthToken& token, OvQuery& query, uint32_t& count) = 0;
    // The results go to the query's listener.
    virtual OvVolumeStatus executeQuery(const OvAuthToken& token, OvQuery& query) = 0;
    virtual OvVolumeStatus openQuery(const OvAuthToken& token, OvQuery& query) = 0;
    // 0 closed, 1 not open.
    virtual OvVolumeStatus closeQuery(const OvAuthToken& token, OvQuery& query) = 0;

    bool isOpen() const { return m_open; }
    // Whether new users may be placed on this volume (from its configuration).
    bool getAssignNewUsers() const { return m_assignNewUsers; }
    void setAssignNewUsers(bool assign) { m_assignNewUsers = assign; }

protected:
    void setOpen(bool open) { m_open = open; }

private:
    bool m_open = false;
    bool m_assignNewUsers = false;
};
