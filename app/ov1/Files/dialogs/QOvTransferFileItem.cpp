/*
 * Copies what a transfer row shows out of a core file object, so the model can answer and sort
 * without going back to the core. The parent folder becomes a local path in two steps, mapped
 * first and then put into canonical form.
 */
#include "QOvTransferFileItem.h"

#include <memory>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "QOvFilesSdkUtil.h"
#include "QOvStrings.h"

void QOvTransferFileItem::fill(OV::OvFileGroup* file, QOvFilesSdkUtil* util, QHash<QString, QString>* canonicalCache)
{
    if (!file)
        return;
    name = ovQString(file->getDisplayName());
    id = ovQString(file->getPath());
    const QString parent = QOvNewString(file->getParentFolderPath()).toQString();
    if (!parent.isEmpty() && util) {
        const QString mapped = util->mappedFsPath(parent);
        const auto cached = canonicalCache ? canonicalCache->constFind(mapped) : QHash<QString, QString>::const_iterator();
        // An unmapped parent clears the location and never reaches the cache, so no empty key is
        // stored.
        if (mapped.isEmpty()) {
            location.clear();
        } else if (canonicalCache && cached != canonicalCache->constEnd()) {
            location = *cached;
        } else {
            QString canonical;
            // Paths differ by case here: without a canonical form the
            // mapped path is shown as it is, never folded to lower case.
            location = QOvFilesSdkUtil::canonicalFileName(mapped, &canonical) ? canonical : mapped;
            if (canonicalCache)
                canonicalCache->insert(mapped, location);
        }
    }
    nameKey = name.toLower();
    locationKey = location.toLower();
    // The unique_ptr frees the version object on return.
    std::unique_ptr<OV::OvFileInfo> latest(file->getLatestFileInfo());
    if (latest) {
        const qint64 total = latest->getTotalSize();
        // A negative total becomes 0, as the cast would otherwise turn it into a huge unsigned
        // size.
        size = total > 0 ? static_cast<quint64>(total) : 0;
        uploadPriority = latest->getUploadPriority();
    }
}
