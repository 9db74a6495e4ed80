#pragma once

#include <QMetaType>
#include <QObject>

#include "OvFolderListener.h"
#include "OvFolderViews.h"

// The transfer lists' end of a pending-file-sync view: its file changes and
// its completion as signals. Callbacks of any other kind of view are
// ignored. Called on the GUI thread, which drains the view's policy; the
// file lives only for the call, so connect directly.
class QOvTransferFileListener : public QObject, public OV::OvFolderListener
{
    Q_OBJECT
public:
    explicit QOvTransferFileListener(QObject* parent = nullptr);

    void fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view) override;
    void updatesComplete(OV::OvView* view) override;

signals:
    void sig_recChanged(OV::OvFileGroup* pRec, int change, OV::OvPendingFileSyncView* pView);
    void sig_updatesComplete(OV::OvPendingFileSyncView* pView);
};

Q_DECLARE_METATYPE(OV::OvPendingFileSyncView*)
