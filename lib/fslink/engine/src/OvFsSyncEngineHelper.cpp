/*
 * Removes a path, and the records below it, from the local file database (fsdb) and, depending on
 * the removal type, from the datastore, publishing status events on the way. removeFiles loads the
 * path's own record, passes the descendants one by one to removeFsInfo and deals with the path
 * itself last. removeFsInfo decides whether a datastore object goes or merely loses its local
 * copies, then drops the fsdb record in either case. Failures on single records are logged and
 * passed over, so one bad entry does not stop the rest.
 */
#include "OvFsSyncEngineHelper.h"

#include <memory>

#include "OvDatabaseStatus.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileKey.h"
#include "OvFsDb.h"
#include "OvFsDbAggregator.h"
#include "OvFsEngineHooks.h"
#include "OvFsInfo.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsRootFolderMap.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncStatusEvent.h"
#include "OvLog.h"
#include "OvPlatformEventManager.h"
#include "OvVolume.h"
#include "OvVolumeRef.h"

OvLogger* OvFsSyncEngineHelper::s_plog = ovGetLogger(L"fs.sync.remove");

// downloads may be null; removeFsInfo checks it before cancelling anything.
OvFsSyncEngineHelper::OvFsSyncEngineHelper(OvFsSyncDsUtil& util, OvFsDb& db, OvFsRootFolderMap& roots,
                                           OvFsDownloadHandler* downloads)
    : m_util(util), m_db(db), m_roots(roots), m_downloads(downloads)
{
}

void OvFsSyncEngineHelper::publishStatus(const OvString& path, const OvDsId& root, int32_t status)
{
    OvPlatformEventManager::instance()->publish(new OvFsSyncStatusEvent(path, root, status));
}

// Returns false only when the path's own record cannot be loaded. True means the walk was
// completed, not that each removal worked: those failures are only logged. root is used just for
// the event of the failing case, while the other events carry the DsId of the loaded record.
bool OvFsSyncEngineHelper::removeFiles(const OvString& path, const OvDsId& root, int32_t type)
{
    OV_LOG_NOPOS(s_plog, 6, L"removeFiles: removing \"" << path << L"\" with removal type " << type);
    std::unique_ptr<OvFsInfo> self;
    const OvDatabaseStatus status = m_db.get(path, self);
    if (status != OV_DB_SUCCESS || !self) {
        OV_LOG(s_plog, 5, L"Error retrieving \"" << path << L"\" from fsdb with status " << status);
        // Listeners still get a closing status 0, but with an empty path, since there is no record
        // to report on.
        publishStatus(OvString(), root, 0);
        return false;
    }

    OvFsDbAggregator descendants;
    // A file has no descendants to query, so the aggregator stays empty and the loop below is
    // passed over.
    if (!self->isFile()) {
        // Roots nested below keep syncing; their records stay.
        const std::unique_ptr<OvFsLocalExclusionSet> nested = m_roots.getExclusionSet(self->getFsPath());
        const OvDatabaseStatus enumerated =
            m_db.queryDescendants(self->getFsPath(), nested.get(), OvString(), -1, descendants);
        if (enumerated == OV_DB_UNSUPPORTED)
            OV_LOG(s_plog, 5, L"failed enumerating descendants in db under \"" << path << L"\" with status "
                                                                             << enumerated);
        OV_LOG_NOPOS(s_plog, 8, L"loaded " << descendants.count() << L" descendants of \"" << path
                                           << L"\" for removal from local workspace.");
    }

    // Progress in quarters of the records left, so a large folder publishes
    // a bounded number of events.
    int64_t left = static_cast<int64_t>(descendants.count()) + 1;
    // Lets the first record publish whatever its number, so small folders report too: with 2
    // descendants left starts at 3, which 4 does not divide, and the first event carries 3 / 4 + 1
    // = 1.
    bool first = true;
    while (descendants.count() > 0) {
        std::unique_ptr<OvFsInfo> record;
        try {
            record = descendants.takeFirst();
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"skipping a descendant of \"" << path << L"\" that does not load: "
                                                             << e.getMessage());
            // The entry that failed to load still counts as dealt with, which keeps the progress
            // values in step with what remains.
            --left;
            continue;
        }
        if (!record)
            break;
        if (first || left % 4 == 0)
            publishStatus(record->getFsPath(), self->getDsId(), static_cast<int32_t>(left / 4 + 1));
        first = false;
        removeFsInfo(*record, type);
        --left;
    }

    // This type spares the datastore object of the path itself: only its fsdb record goes, while
    // the descendants above lost both. Sending self through removeFsInfo here would remove the
    // object too.
    if (type == kRemoveBelowPath) {
        const OvDatabaseStatus removed = m_db.removeFileRecord(self->getFsPath());
        if (removed != OV_DB_SUCCESS)
            OV_LOG(s_plog, 5, L"Error deleting \"" << path << L"\", " << self->getDsId()
                                                  << L" from fsdb with status " << removed);
    } else {
        removeFsInfo(*self, type);
    }
    // 0 marks the end. The values published in the loop are at least 1, because left is still 1 or
    // more there.
    publishStatus(path, self->getDsId(), 0);
    return true;
}

// Three of the types remove the datastore record without looking at it. Any other type loads the
// object first and keeps it if the server or another computer still needs it. An object that is
// missing or is not an OvFileGroup is left alone in the datastore, and only its fsdb record goes.
void OvFsSyncEngineHelper::removeFsInfo(const OvFsInfo& record, int32_t type)
{
    OV_LOG_NOPOS(s_plog, 6, L"removing " << record.getDsId() << L" at \"" << record.getFsPath() << L"\"");
    if (type == kRemoveBelowPath || type == kRemoveAll || type == kRemoveAllQuietly) {
        removeFromDatastore(record, type);
    } else {
        std::unique_ptr<OvDatastoreObject> object;
        const int32_t status = m_util.getSession().getObject(object, record.getDsId());
        if (status != 0 || !object)
            OV_LOG(s_plog, 5, L"removeFsInfo: Error retrieving \"" << record.getFsPath() << L"\", "
                                                                  << record.getDsId() << L" from session with status "
                                                                  << status);
        // The cast gives null for a failed load as well as for other object types, so both skip
        // this block.
        if (auto* group = dynamic_cast<OvFileGroup*>(object.get())) {
            // One stored version is enough to count the whole group as present on the server.
            bool onServer = false;
            for (const auto& entry : group->getGlobalMap())
                onServer = onServer || entry.second.isPresentOnServer();
            // A version another computer made whose bytes are not stored
            // yet: that computer is still sending them (its edit meets this
            // delete), and they land in the deleted file's history. Removing
            // the group would leave that edit nowhere.
            const bool othersSending = !onServer && holdsOthersUnstoredVersion(*group, record.getDsId());
            if (onServer || othersSending) {
                // The server keeps the file for the other computers; this
                // one only stops holding it.
                OvFsSyncDsUtil::clearLocalCopies(OvString(), *group);
                // Saved after the local copies are cleared, so that the stored group no longer
                // lists them.
                m_util.getSaver().saveObject(*group);
                if (m_downloads)
                    m_downloads->cancelDownload(record.getDsId());
            } else {
                OV_LOG_NOPOS(s_plog, 8, L"removeFsInfo: Removing " << record.getDsId()
                                                                   << L" from ds. File not present on server. "
                                                                      L"Removal type: "
                                                                   << type);
                removeFromDatastore(record, type);
                // The group is still held in memory by object, so its clch can be read after the
                // datastore record is gone.
                m_util.getSaver().recordSave(record.getDsId(), group->getClch());
            }
        }
    }
    removeFromFsDb(record);
}

bool OvFsSyncEngineHelper::holdsOthersUnstoredVersion(const OvFileGroup& group, const OvDsId& id)
{
    // This computer's versions carry the id of the volume that holds the
    // group here; unknown, every version counts as another's.
    bool known = false;
    // Compared only while known is true, so this 0 is not mistaken for a real volume id.
    uint32_t own = 0;
    try {
        const OvVolumeRef volume = m_util.getSession().findMappedVolume(id);
        if (volume) {
            own = volume->getVolumeId();
            known = true;
        }
    } catch (const OvException&) {
        // A failed lookup is treated like an unmapped volume. That errs towards keeping the group,
        // as any unstored version then counts as another computer's.
        known = false;
    }
    for (const auto& entry : group.getGlobalMap()) {
        // Map entries whose key is not a file key say nothing about who made them, so they cannot
        // keep the group.
        if (entry.second.isPresentOnServer() || !ovIsFileKey(entry.first))
            continue;
        try {
            // With own = 7, an unstored version from volume 7 is passed over and one from volume 9
            // keeps the group. If the own volume is unknown, the key is not even parsed.
            if (!known || ovParseFileKey(entry.first).volumeId != own) {
                OV_LOG_NOPOS(s_plog, 6, L"removeFsInfo: " << id << L" keeps version " << entry.first
                                                          << L" of another computer, its bytes not stored yet");
                return true;
            }
        } catch (const OvFileKeyFormatException&) {
            // A key that does not parse names no volume; the other entries still decide.
            continue;
        }
    }
    return false;
}

// A failure is not reported to the caller, which goes on to drop the fsdb record.
// kRemoveAllQuietly differs from kRemoveAll only in leaving out the log line here.
void OvFsSyncEngineHelper::removeFromDatastore(const OvFsInfo& record, int32_t type)
{
    const int32_t status = m_util.getSession().removeRecord(record.getDsId(), 0, 0);
    if (status != 0 && type != kRemoveAllQuietly)
        OV_LOG(s_plog, 5, L"removeFsInfo: Error removing dsId=" << record.getDsId() << L" fsPath=\""
                                                               << record.getFsPath() << L"\"  with status " << status
                                                               << L". Object may have been removed already.");
}

void OvFsSyncEngineHelper::removeFromFsDb(const OvFsInfo& record)
{
    const OvDatabaseStatus status = m_db.removeFileRecord(record.getFsPath());
    if (status != OV_DB_SUCCESS)
        OV_LOG(s_plog, 5, L"Error deleting \"" << record.getFsPath() << L"\", " << record.getDsId()
                                              << L" from fsdb with status " << status);
}
