/*
 * Receives a view's callbacks and re-emits them as Qt signals. File and folder reports meet in
 * recordChanged(), which adds the record type; completion goes out by its own signal. Callbacks
 * from another kind of view are dropped.
 */
#include "QOvOrphanageListener.h"

#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvExportedRecord.h"
#include "OvFolderViews.h"
#include "QOvStrings.h"

QOvOrphanageListener::QOvOrphanageListener(QObject* parent) : QObject(parent)
{
    // The core may call from a thread of its own: the signals then queue.
    qRegisterMetaType<OV::OvOrphanageView*>();
}

void QOvOrphanageListener::fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view)
{
    recordChanged(file, OrphanFile, change, view);
}

void QOvOrphanageListener::folderChanged(OV::OvFolder* folder, int change, OV::OvView* view)
{
    recordChanged(folder, OrphanFolder, change, view);
}

void QOvOrphanageListener::updatesComplete(OV::OvView* view)
{
    if (auto* orphans = dynamic_cast<OV::OvOrphanageView*>(view))
        emit sig_updatesComplete(orphans);
}

void QOvOrphanageListener::recordChanged(OV::OvRecord* record, RecordType type, int change, OV::OvView* view)
{
    auto* orphans = dynamic_cast<OV::OvOrphanageView*>(view);
    if (!orphans || !record)
        return;
    // Both strings are built during the callback, while the record can still be read.
    emit sig_recChanged(ovQString(record->getPath()), ovQString(record->getDisplayName()), type, change, orphans);
}
