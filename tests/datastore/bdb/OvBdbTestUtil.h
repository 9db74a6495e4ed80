// Helpers of the Berkeley DB tests: databases with the options their users
// give in code, and small datastore records.
#pragma once

#include <memory>
#include <string>

#include "OvBdbDatabase.h"
#include "OvDatabaseManager.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvString.h"

inline std::unique_ptr<OvBdbDatabase> ovTestBdb(const std::string& dir, bool compress,
                                                const OvString& name = L"test.bdb")
{
    auto db = std::make_unique<OvBdbDatabase>(OvPath(ovFromOsString(dir)), name, compress);
    OvDatabaseManager::instance().applyDefaultOptions(*db);
    return db;
}

// A datastore object record at path with a payload; a change id when chid >= 0.
inline OvRecord ovTestBdbRecord(const OvString& path, const OvString& payload, int64_t chid = -1)
{
    OvRecord record;
    record.setObjectType(OvObjectType(L"OvFileInfo.OvDatastoreObject"));
    record.setPathField("p", OvPath(path));
    record.setStringField("dn", payload);
    if (chid >= 0)
        record.setInt64Field("ch", chid);
    record.pack();
    return record;
}

// The payload ("dn") of the record stored at path, or "<missing>".
inline OvString ovTestBdbPayload(OvDatabase& db, const OvString& path)
{
    OvRecord record;
    if (db.getRecord(OvPath(path), record, nullptr) != OV_DB_SUCCESS)
        return L"<missing>";
    OvString dn;
    record.getStringField("dn", dn);
    return dn;
}
