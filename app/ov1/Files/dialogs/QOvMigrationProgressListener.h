#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "OvFsSyncMigrationProgressListener.h"

class QOvFilesTaskManager;

// The sync engine's migration of its local database, made visible: a start
// opens the progress dialog on a new migration task, rows move its bar, the
// end closes it, and a failure shows the error box and then quits the
// program. The engine may report from any thread; the reports are handled
// in order on this object's (the GUI) thread.
class QOvMigrationProgressListener : public QObject, public OV::OvFsSyncMigrationProgressListener
{
    Q_OBJECT
public:
    explicit QOvMigrationProgressListener(QOvFilesTaskManager* owner, QObject* parent = nullptr);

    void progressUpdate(Progress progress, const wchar_t* text, int64_t value) override;

signals:
    // progress: 0 started, 1 a row (strRow), 2 done, 3 failed.
    void sig_progressUpdate(int progress, QString strRow, qint64 iCurr);

private slots:
    void slot_report(int progress, const QString& strRow, qint64 iCurr);

private:
    void showFailureAndQuit();

    QPointer<QOvFilesTaskManager> m_owner;
};
