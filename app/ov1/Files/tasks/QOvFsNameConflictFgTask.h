#pragma once

#include <QString>
#include <QStringList>

#include "QOvNameConflictFgTask.h"

// The name-conflict step for local files imported into a folder: the result
// is the local paths that go ahead; an item's name is its file name.
class QOvFsNameConflictFgTask : public QOvNameConflictFgTask
{
    Q_OBJECT
public:
    QOvFsNameConflictFgTask(const QString& targetId, const QStringList& localPaths, QOvFilesTaskManager* manager);

    QStringList result() const { return m_result; }

protected:
    QString inputName(int index) override;
    bool dropsNamelessInputs() const override { return false; }
    void keepInput(int index) override { m_result.append(m_paths.at(index)); }
    QString promptText() const override;
    // The local copy that follows waits for a freed name itself.
    int pauseAfterReplaceMs() const override { return 0; }

private:
    QStringList m_paths;
    QStringList m_result;
};
