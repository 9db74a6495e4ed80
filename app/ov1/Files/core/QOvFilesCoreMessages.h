#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "OvFsSyncMigrationProgressListener.h"
#include "OvFsUiMessagePublisher.h"

// The sync engine's two reports to the user, registered with the fs-sync
// module: the migration of its local database and its message boxes. Both
// are called on the engine's threads: they turn the core's texts into
// QStrings there and emit, so that whoever shows them connects queued.

class QOvMigrationProgressListener : public QObject, public OV::OvFsSyncMigrationProgressListener
{
    Q_OBJECT
public:
    explicit QOvMigrationProgressListener(QObject* parent = nullptr);

    void progressUpdate(Progress progress, const wchar_t* text, int64_t value) override;

signals:
    // progress: 0 started, 1 a row (strRow), 2 done, 3 failed.
    void sig_progressUpdate(int progress, QString strRow, qint64 iCurr);
};

class QOvFsUiMessagePublisher : public QObject, public OV::OvFsUiMessagePublisher
{
    Q_OBJECT
public:
    explicit QOvFsUiMessagePublisher(QObject* parent = nullptr);

    // The listener, when there is one, is answered exactly once by whoever
    // shows the box; it frees itself then.
    void showMessage(const wchar_t* title, const wchar_t* text, const wchar_t* buttons, Listener* listener) override;

signals:
    void sig_showMessage(QString strTitle, QString strBody, QString strButtons,
                         OV::OvFsUiMessagePublisher::Listener* pListener);
};

Q_DECLARE_METATYPE(OV::OvFsUiMessagePublisher::Listener*)
