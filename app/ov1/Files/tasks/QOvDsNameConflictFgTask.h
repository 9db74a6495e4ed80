#pragma once

#include <QList>
#include <QString>

#include "QOvNameConflictFgTask.h"
#include "QOvSdkTypedRecord.h"

class QOvFolderListener;

namespace OV {
class OvFilesView;
}

// The name-conflict step for account items copied or moved into a folder:
// the result is the records that go ahead. Items without a name in the
// account are left out.
class QOvDsNameConflictFgTask : public QOvNameConflictFgTask
{
    Q_OBJECT
public:
    QOvDsNameConflictFgTask(const QString& targetId, const QList<QOvSdkTypedRecord>& records,
                            QOvFilesTaskManager* manager);
    ~QOvDsNameConflictFgTask() override;

    QList<QOvSdkTypedRecord> result() const { return m_result; }

protected:
    void openInputs() override;
    void releaseInputs() override;
    QString inputName(int index) override;
    bool dropsNamelessInputs() const override { return true; }
    void keepInput(int index) override { m_result.append(m_records.at(index)); }
    QString promptText() const override;
    int pauseAfterReplaceMs() const override { return 1000; }

private:
    QList<QOvSdkTypedRecord> m_records;
    QList<QOvSdkTypedRecord> m_result;
    QOvFolderListener* m_recordsListener = nullptr;
    OV::OvFilesView* m_recordsView = nullptr;
};
