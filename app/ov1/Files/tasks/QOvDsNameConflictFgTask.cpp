/*
 * Supplies the name-conflict base with account records as its input. openInputs puts the records
 * into a view on the shared session, inputName reads their display names through that view, and
 * releaseInputs gives the view back. Records that go ahead collect in m_result in the order they
 * are kept.
 */
#include "QOvDsNameConflictFgTask.h"

#include <QCoreApplication>

#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesSdkUtil.h"

QOvDsNameConflictFgTask::QOvDsNameConflictFgTask(const QString& targetId, const QList<QOvSdkTypedRecord>& records,
                                                 QOvFilesTaskManager* manager)
    : QOvNameConflictFgTask(targetId, records.size(), manager, QStringLiteral("QOvDsNameConflictFgTask")),
      m_records(records)
{
    m_result.reserve(records.size());
}

QOvDsNameConflictFgTask::~QOvDsNameConflictFgTask()
{
    // Covers a task destroyed before releaseInputs ran; after it the pointer is null and this does
    // nothing.
    delete m_recordsListener;
}

void QOvDsNameConflictFgTask::openInputs()
{
    QOvFilesSdkUtil* util = sdkUtil();
    m_recordsListener = new QOvFolderListener;
    m_recordsView = util ? util->createFilesView(sdkSession(), m_recordsListener) : nullptr;
    // Folders alone: only the records' own names are read.
    QOvFilesSdkUtil::addRecordsToView(m_recordsView, m_records);
}

void QOvDsNameConflictFgTask::releaseInputs()
{
    if (m_recordsView) {
        if (OV::OvFolderModule* folders = folderModule())
            folders->removeFilesView(m_recordsView);
    }
    m_recordsView = nullptr;
    // The view goes back first because it was created with this listener.
    delete m_recordsListener;
    m_recordsListener = nullptr;
}

QString QOvDsNameConflictFgTask::inputName(int index)
{
    return QOvFilesSdkUtil::typedRecordDisplayName(m_records.at(index), m_recordsView);
}

QString QOvDsNameConflictFgTask::promptText() const
{
    return QCoreApplication::translate(
        "QObject", "Folder '%1' already contains a %2 named '%3'.  Do you want to replace it with the new one?");
}
