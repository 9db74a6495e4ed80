// The process-wide synchronisation manager, as far as the datastore engine
// asks it: whether a stored record still needs its metadata or its file
// synchronised. Both answers come from replaceable test operators held here;
// the client-sync index asks them for every record it indexes. The
// volumes-and-synchronisation layer extends this class with the manager's
// own work (syncers, uploads, downloads, lifecycle).
//
// Any thread may ask; a replaced test takes effect for the records indexed
// afterwards (entries already in an index keep the answers they were filed
// with until their record is written again).
#pragma once

#include <memory>

#include "OvSyncRequirement.h"

class OvLogger;
class OvRecord;
class OvTestOp;

class OvSyncManager : public OvSyncRequirement {
public:
    // Created on first use under a recursive lock; lives until process exit.
    static OvSyncManager& instance();

    // The metadata-sync test applied to the record: by default "fs" false,
    // "f" neither 6 nor 12 (each holding when the field is absent). No test:
    // false. Logs the answer at level 9.
    bool isMetaSyncRequired(const OvRecord& record) const override;
    // False unless the record is a file group (or derives from one) and the
    // file-sync test passes it. There is no file-sync test until the file
    // records layer installs its needs-upload or needs-download test.
    bool isFileSyncRequired(const OvRecord& record) const override;

    // Replace a test; null makes the answer false for every record.
    void setMetaSyncTest(std::unique_ptr<OvTestOp> test);
    void setFileSyncTest(std::unique_ptr<OvTestOp> test);

    // The default metadata-sync test.
    static std::unique_ptr<OvTestOp> createMetaSyncTest();

    static OvLogger* s_plog;

protected:
    OvSyncManager();
    virtual ~OvSyncManager();
    OvSyncManager(const OvSyncManager&) = delete;
    OvSyncManager& operator=(const OvSyncManager&) = delete;

private:
    // Read and swapped atomically, so that a test being replaced stays alive
    // for a caller still applying it.
    std::shared_ptr<const OvTestOp> m_metaSyncTest;
    std::shared_ptr<const OvTestOp> m_fileSyncTest;
};
