/*
 * Collects the storage keys of dropped versions and removes their files later on a task group.
 * addVersion sorts each version into a key to remove or a count of kept ones, keep marks keys
 * still in use, and queue combines both and passes the result to removeStoredFiles.
 */
#include "OvStoredContentRemoval.h"

#include <utility>

#include "OvFileInfo.h"
#include "OvInvokeTask.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvStorageManager.h"
#include "OvTaskGroup.h"
#include "OvUtf8.h"

namespace {

// Runs as a task with its own copies of the arguments. A file that cannot be removed is logged and
// the rest are still tried; it appears in neither count of the summary.
void removeStoredFiles(const OvString& group, const std::vector<OvString>& keys, size_t kept)
{
    OvStorageManager& storage = OvStorageManager::instance();
    size_t removed = 0;
    for (const OvString& key : keys) {
        const int status = storage.removeFile(key);
        if (status == 0)
            ++removed;
        else
            OV_LOG(OvLocalVolume::s_plog, 5, L"removing stored content " << key << L" failed with status " << status);
    }
    OV_LOG(OvLocalVolume::s_plog, 6,
           L"stored content of " << group << L" removed: " << removed << L" files, " << kept << L" kept");
}

} // namespace

namespace {

// Whether a destination of the version's copy_destinations has not been
// served and (with waits) still waits for it.
bool copyAwaited(const OvString& fileKey, const OvRecord& version, const OvStoredContentRemoval::DestinationWaits& waits)
{
    bool absent = false;
    if (!OvFileInfo::hasPendingCopyDestination(version, absent))
        return false;
    if (!waits)
        return true;
    OvRecord destinations(nullptr);
    // Destinations that cannot be read count as waiting, so in doubt the content stays.
    if (version.getRecordField("copy_destinations", destinations) != OvRecord::kFieldRead)
        return true;
    for (uint32_t i = 0; i < destinations.getUsedCount(); ++i) {
        const OvRecordField entry = destinations.getFieldAt(i);
        bool copied = false;
        // A null entry or one that reads as true needs nothing more. Any other entry, even one
        // that is not a boolean, is put to waits.
        if (entry.getType() == OvValue::TYPE_NULL || (entry.getBool(copied) && copied))
            continue;
        if (waits(utf8ToWide(entry.getName()), fileKey))
            return true;
    }
    return false;
}

} // namespace

void OvStoredContentRemoval::addVersion(const OvString& fileKey, const OvRecord& version,
                                        const DestinationWaits& waits)
{
    const OvString key = OvFileInfo::getRecordStorageKey(version);
    // A version without a storage key has no stored file, so it is not counted as kept either.
    if (key.empty())
        return;
    OvStorageManager& storage = OvStorageManager::instance();
    // A key is the service's own field, yet it is checked against the
    // owner like every other use: a record must never reach another
    // account's content.
    if (copyAwaited(fileKey, version, waits) || !storage.acceptKey(key) || !storage.keyBelongsTo(key, m_bucket)) {
        ++m_kept;
        return;
    }
    m_keys.push_back(key);
}

// False when versions were only kept: queue then still runs a task, which removes nothing but logs
// the count.
bool OvStoredContentRemoval::empty() const { return m_keys.empty() && m_kept == 0; }

void OvStoredContentRemoval::queue(OvTaskGroup* tasks, const OvString& group) const
{
    if (!tasks || empty())
        return;
    std::vector<OvString> keys;
    size_t kept = m_kept;
    // Needed keys are sorted out here and not in addVersion, so keep may be called before or after
    // it. With keys a and b, keep(b) and one version already kept, the task removes a and reports
    // 2 kept.
    for (const OvString& key : m_keys) {
        if (m_needed.count(key))
            ++kept;
        else
            keys.push_back(key);
    }
    tasks->invoke(new OvInvokeTaskT<decltype(&removeStoredFiles), OvString, std::vector<OvString>, size_t>(
                      tasks, &removeStoredFiles, group, std::move(keys), kept),
                  0);
}
