#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "OvExportedRecord.h"
#include "OvFolderListener.h"
#include "OvFolderViews.h"

// Turns an orphanage view's callbacks into signals for the reclaim dialog.
// The core's records live only for the call, so the signals carry the
// record's path and name, never the record: they may be queued.
class QOvOrphanageListener : public QObject, public OV::OvFolderListener
{
    Q_OBJECT
public:
    // What a reported record is.
    enum RecordType { OrphanFile = 1, OrphanFolder = 2 };

    explicit QOvOrphanageListener(QObject* parent = nullptr);

    // OV::OvFolderListener
    void fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view) override;
    void folderChanged(OV::OvFolder* folder, int change, OV::OvView* view) override;
    void updatesComplete(OV::OvView* view) override;

signals:
    void sig_recChanged(QString path, QString displayName, int type, int change, OV::OvOrphanageView* view);
    void sig_updatesComplete(OV::OvOrphanageView* view);

private:
    void recordChanged(OV::OvRecord* record, RecordType type, int change, OV::OvView* view);
};

Q_DECLARE_METATYPE(OV::OvOrphanageView*)
