// Helpers of the secondary index tests: datastore and local file records
// built from a few facts, a listener that collects what a query delivers,
// and the run of one query with the name of what it read.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OvBdbDatabase.h"
#include "OvDatabaseListener.h"
#include "OvDatabaseManager.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvFileGroup.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordIterator.h"
#include "OvString.h"

// Collects the "p" paths of the delivered records (or, for records without
// one, their "fs_path"), in delivery order.
class OvCollectingListener : public OvDatabaseListener {
public:
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        OvPath path;
        if (record->getPathField("p", path) != OvRecord::kFieldRead)
            record->getPathField("fs_path", path);
        paths.push_back(path.getPath());
    }
    std::set<OvString> pathSet() const { return std::set<OvString>(paths.begin(), paths.end()); }
    std::vector<OvString> paths;
};

// A closed database in dir with the options its users start from in code.
inline std::unique_ptr<OvBdbDatabase> ovTestIndexDb(const std::string& dir, bool compress, const OvString& name)
{
    auto db = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir)), name, compress);
    OvDatabaseManager::instance().applyDefaultOptions(*db);
    return db;
}

inline OvString ovTestBucketPath(int bucket, const OvString& name)
{
    OvDsId base;
    OvDsIdManager::instance().getWorkingDsId(bucket, base);
    return name.empty() ? base.getPath() : base.getPath() + L"/" + name;
}

// The facts of one datastore record.
struct OvTestDsRecord {
    OvString path;
    OvString type = L"OvFileInfo.OvDatastoreObject";
    int64_t ch = 1;
    bool fs = false;
    uint32_t f = 15;
    int64_t clch = 0;
    OvString dn;
    OvString folderParent;        // a "filefolder" membership
    std::vector<OvString> member; // other memberships ("vector")
    std::vector<OvString> removedMember;
    bool overQuota = false;
    bool monTmp = false;
    bool downloadRequested = false;
    bool resumableRequested = false;
    bool needsUpload = false;
    bool deleted = false;

    OvRecord build() const
    {
        OvDatastoreObject object;
        object.setPath(OvPath(path));
        object.setDn(dn);
        object.setChid(ch);
        object.setFs(fs);
        object.setFlags(f);
        object.setClch(clch);
        object.setDeleted(deleted);
        if (!folderParent.empty())
            object.addMembership(OvPath(folderParent), L"filefolder", 0, true);
        for (const OvString& collection : member)
            object.addMembership(OvPath(collection), L"vector", 0, false);
        for (const OvString& collection : removedMember) {
            object.addMembership(OvPath(collection), L"vector", 0, false);
            object.removeMembership(L"vector", OvPath(collection));
        }
        OvRecord record = object.getRecord();
        record.setObjectType(OvObjectType(type));
        if (overQuota)
            record.setBoolField("over_quota", true);
        if (monTmp)
            record.setBoolField("mon_tmp", true);
        if (downloadRequested || resumableRequested)
            OvFileGroup::setEntryDownloadFlags(record, L"v1", downloadRequested, resumableRequested);
        if (needsUpload)
            record.setBoolField("needs_upload", true);
        record.pack();
        return record;
    }
};

inline OvTestDsRecord ovTestCollection(const OvString& path, std::vector<OvString> parents)
{
    OvTestDsRecord r;
    r.path = path;
    r.type = L"OvCollection.OvDatastoreObject";
    r.member = std::move(parents);
    return r;
}

// Runs the query: the paths delivered, in order, and what it read from
// ("primary" for a scan).
inline std::vector<OvString> ovTestRunQuery(OvBdbDatabase& db, OvQuery& query, OvString* indexName = nullptr)
{
    OvCollectingListener listener;
    db.executeQuery(query, listener);
    if (indexName) {
        // The choice alone, as executeQuery makes it.
        db.createRecordIterator(query, *indexName);
    }
    return listener.paths;
}
