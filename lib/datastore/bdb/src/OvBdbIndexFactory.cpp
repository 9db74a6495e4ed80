/*
 * Maps a numeric index id to the class that implements the index. Both functions rest on the one
 * switch, so a new index becomes known to them by gaining a case there.
 */
#include "OvBdbIndexFactory.h"

#include "OvBdbChangeIdIndex.h"
#include "OvBdbClientSyncIndex.h"
#include "OvBdbDownloadMgrIndex.h"
#include "OvBdbFieldIndexT.h"
#include "OvBdbFsDNSingleParentIndex.h"
#include "OvBdbFsRecoChidIndex.h"
#include "OvBdbFsSingleParentIndex.h"
#include "OvBdbSyncChidIndex.h"
#include "OvBdbUserIdObjectTypeIndex.h"
#include "OvDatabaseOptions.h"

// The caller owns the new index and must test for null, which is the answer to an id without a
// case.
std::unique_ptr<OvBdbIndex> OvBdbIndexFactory::create(int32_t indexId, const OvString& fileName)
{
    switch (indexId) {
    case OV_DB_INDEX_CHANGEID: return std::make_unique<OvBdbChangeIdIndex>(fileName);
    case OV_DB_INDEX_OBJECT_TYPE: return std::make_unique<OvBdbUserIdObjectTypeIndex>(fileName);
    case OV_DB_INDEX_SYNC: return std::make_unique<OvBdbClientSyncIndex>(fileName);
    case OV_DB_INDEX_DOWNLOAD: return std::make_unique<OvBdbDownloadMgrIndex>(fileName);
    case OV_DB_INDEX_FS_SINGLE_PARENT: return std::make_unique<OvBdbFsSingleParentIndex>(fileName);
    case OV_DB_INDEX_FS_DN_SINGLE_PARENT: return std::make_unique<OvBdbFsDNSingleParentIndex>(fileName);
    case OV_DB_INDEX_DSID: return std::make_unique<OvBdbDsIdIndex>(fileName);
    case OV_DB_INDEX_FSID: return std::make_unique<OvBdbFsIdIndex>(fileName);
    case OV_DB_INDEX_SYNC_CHID: return std::make_unique<OvBdbSyncChidIndex>(fileName);
    case OV_DB_INDEX_TEMP_MONITORED: return std::make_unique<OvBdbTempMonitoredIndex>(fileName);
    case OV_DB_INDEX_OVER_QUOTA: return std::make_unique<OvBdbOverQuotaIndex>(fileName);
    case OV_DB_INDEX_RECO_CHID: return std::make_unique<OvBdbFsRecoChidIndex>(fileName);
    default: return nullptr;
    }
}

bool OvBdbIndexFactory::hasIndexClass(int32_t indexId)
{
    // Builds the index with an empty file name and drops it at once, which spares a second list of
    // ids. Any work added to an index constructor is therefore also done for this mere question.
    return create(indexId, OvString()) != nullptr;
}
