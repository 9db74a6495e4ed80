/*
 * Turns the core's listener callbacks into Qt signals, passing them on when a dynamic_cast shows
 * the view to be a pending-file-sync view; null fails the cast too.
 */
#include "QOvTransferFileListener.h"

QOvTransferFileListener::QOvTransferFileListener(QObject* parent) : QObject(parent) {}

void QOvTransferFileListener::fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view)
{
    if (auto* pending = dynamic_cast<OV::OvPendingFileSyncView*>(view))
        emit sig_recChanged(file, change, pending);
}

void QOvTransferFileListener::updatesComplete(OV::OvView* view)
{
    if (auto* pending = dynamic_cast<OV::OvPendingFileSyncView*>(view))
        emit sig_updatesComplete(pending);
}
