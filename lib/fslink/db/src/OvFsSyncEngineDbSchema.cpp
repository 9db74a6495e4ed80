#include "OvFsSyncEngineDbSchema.h"

#include "OvBdbDatabase.h"
#include "OvDatabaseManager.h"
#include "OvDatabaseOptions.h"
#include "OvLog.h"

OvLogger* OvFsSyncEngineDbSchema::s_plog = ovGetLogger(L"fslink.db.schema");

OvFsSyncEngineDbSchema::OvFsSyncEngineDbSchema() = default;

OvFsSyncEngineDbSchema::~OvFsSyncEngineDbSchema() = default;

std::unique_ptr<OvDatabase> OvFsSyncEngineDbSchema::initDb(const OvPath& directory)
{
    OV_LOG(s_plog, 6, L"initDb: " << directory);
    return openDb(directory);
}

std::unique_ptr<OvDatabase> OvFsSyncEngineDbSchema::openDb(const OvPath& directory)
{
    auto db = std::make_unique<OvBdbDatabase>(directory, OvString(OvBdbDatabase::kDefaultName), false);
    OvDatabaseManager::instance().applyDefaultOptions(*db);
    OvDatabaseOptions& options = db->getOptions();
    options.cacheSize = 4000000;
    options.pageSize = 0x8000;
    options.addIndex(OV_DB_INDEX_DSID, L"dsid.db");
    options.addIndex(OV_DB_INDEX_FSID, L"fsid.db");
    options.addIndex(OV_DB_INDEX_RECO_CHID, L"reco_chid.db");
    db->open();
    return db;
}
