/*
 * Turns drops and pastes onto a folder into copy, move or import tasks, and remembers which record
 * ids are cut to the clipboard. drop() sends data in the own format to internalDrop() and URL
 * lists to urlImport(); both hand the work to starter(), which is the replacement given to
 * setDropStarter() or else the forwarder to the task manager. The clipboard's change signal comes
 * back to the slot here, which renews the list of cut ids and reports the difference. The staging
 * folder is emptied when the manager is made and again when it goes.
 */
#include "QOvFilesMimeManager.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMainWindow>
#include <QMimeData>
#include <QUrl>

#include "QOvBoxSeam.h"
#include "QOvFilesDetailsHost.h"
#include "QOvFilesManager.h"
#include "QOvFilesMimeData.h"
#include "QOvFilesTaskManager.h"
#include "QOvFolderTreeManager.h"
#include "QOvShellInterface.h"

namespace {

constexpr int kMimeEventLevel = 6;

// The plug-in's starter: the task manager's entry points, each task named
// after where the drop or paste came from.
class QOvTaskManagerDropStarter : public QOvFilesDropStarter
{
public:
    explicit QOvTaskManagerDropStarter(QOvFilesManager* filesManager) : m_filesManager(filesManager) {}
    void copyFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                   const QString& targetFolderId, const QString& taskName) override
    {
        if (QOvFilesTaskManager* tasks = taskManager())
            tasks->copyFiles(records, sourceFolderId, targetFolderId, taskName);
    }
    void moveFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                   const QString& targetFolderId, const QString& taskName) override
    {
        if (QOvFilesTaskManager* tasks = taskManager())
            tasks->moveFiles(records, sourceFolderId, targetFolderId, taskName);
    }
    void importFiles(const QStringList& localPaths, const QString& targetFolderId, const QString& taskName,
                     bool move) override
    {
        if (QOvFilesTaskManager* tasks = taskManager())
            tasks->importFiles(localPaths, targetFolderId, taskName, move);
    }

private:
    // Looked up at each call, so the starter can be made before the task manager exists. Without a
    // manager or a task manager the request does nothing, and as the calls return nothing the drop
    // cannot tell.
    QOvFilesTaskManager* taskManager() const { return m_filesManager ? m_filesManager->taskManager() : nullptr; }

    QOvFilesManager* m_filesManager;
};

QString actionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return QStringLiteral("copy");
    case Qt::MoveAction:
        return QStringLiteral("move");
    default:
        return QStringLiteral("other");
    }
}

} // namespace

QOvFilesMimeManager::QOvFilesMimeManager(QOvFilesManager* filesManager, QObject* parent)
    : QObject(parent), m_filesManager(filesManager),
      m_taskStarter(std::make_unique<QOvTaskManagerDropStarter>(filesManager))
{
    setObjectName(QStringLiteral("QOvFilesMimeManager"));
    clearStaging();
    // Only a GUI application has a clipboard to follow.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
                &QOvFilesMimeManager::slot_clipboardDataChanged);
}

QOvFilesMimeManager::~QOvFilesMimeManager()
{
    // The clipboard goes first: data left on it would keep a pointer to the files manager and
    // might still hand out staged files that the next line deletes. Clearing can also run the slot
    // once more, which is still connected and reports the cut ids as cleared.
    clearClipboardIfOwn();
    clearStaging();
}

void QOvFilesMimeManager::clearStaging()
{
    // Copies handed to other programs live until the program ends or
    // starts again: a paste elsewhere may still read them after the
    // clipboard moved on.
    const QString root = QOvFilesMimeData::stagingRoot(m_filesManager);
    // An empty path must be stopped here: QDir reads it as the current directory, and the removal
    // would empty the program's working folder.
    if (!root.isEmpty())
        QDir(root).removeRecursively();
}

QStringList QOvFilesMimeManager::acceptedMimeTypes()
{
    return {QOvFilesMimeData::internalFormat(), QOvFilesMimeData::uriListFormat()};
}

QOvFilesMimeData* QOvFilesMimeManager::newMimeData(const QList<QOvSdkRecordParentPair>& pairs, bool cut,
                                                   const QString& sourceFolderId)
{
    return new QOvFilesMimeData(pairs, cut ? QOvFilesMimeData::Cut : QOvFilesMimeData::Copy, sourceFolderId,
                                m_filesManager);
}

QOvFilesMimeData* QOvFilesMimeManager::newMimeData(const QList<QOvSdkTypedRecord>& records, bool cut,
                                                   const QString& sourceFolderId)
{
    // Without a source folder the parent is an Invalid record with an empty id, so there is still
    // one pair for each record. Otherwise records a and b of folder F become the pairs (a, F) and
    // (b, F).
    const QOvSdkTypedRecord parent = sourceFolderId.isEmpty()
                                         ? QOvSdkTypedRecord(QOvSdkTypedRecord::Invalid, QString())
                                         : QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, sourceFolderId);
    QList<QOvSdkRecordParentPair> pairs;
    pairs.reserve(records.size());
    for (const QOvSdkTypedRecord& record : records)
        pairs.append(QOvSdkRecordParentPair(record, parent));
    return newMimeData(pairs, cut, sourceFolderId);
}

QOvFilesMimeData* QOvFilesMimeManager::newDragData(const QList<QOvSdkRecordParentPair>& pairs,
                                                   const QString& sourceFolderId)
{
    return new QOvFilesMimeData(pairs, QOvFilesMimeData::Drag, sourceFolderId, m_filesManager);
}

bool QOvFilesMimeManager::allFilesLocal(const QOvFilesMimeData* data) const
{
    return data && data->allLocallyAvailable();
}

bool QOvFilesMimeManager::isOwnData(const QMimeData* data)
{
    // The cast takes null and gives null. Data from another process arrives in a class of Qt's
    // own, so it fails the cast even when it offers the own format.
    return qobject_cast<const QOvFilesMimeData*>(data) != nullptr;
}

bool QOvFilesMimeManager::isOwnCut(const QMimeData* data)
{
    const auto* own = qobject_cast<const QOvFilesMimeData*>(data);
    return own && own->mode() == QOvFilesMimeData::Cut;
}

void QOvFilesMimeManager::clearClipboardIfOwn()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Other programs' content stays untouched. Clearing deletes the data object, so pointers to it
    // held by a caller are dead afterwards.
    if (clipboard && isOwnData(clipboard->mimeData()))
        clipboard->clear();
}

QStringList QOvFilesMimeManager::cutRecordIds() const
{
    return m_cutIds;
}

void QOvFilesMimeManager::setDropStarter(QOvFilesDropStarter* starter)
{
    m_starter = starter;
}

QOvFilesDropStarter* QOvFilesMimeManager::starter()
{
    return m_starter ? m_starter : m_taskStarter.get();
}

bool QOvFilesMimeManager::logging(int level) const
{
    QOvShellInterface* shell = m_filesManager ? m_filesManager->shell() : nullptr;
    return shell && shell->logLevel() >= level;
}

void QOvFilesMimeManager::log(int level, const QString& text) const
{
    // A true answer from logging() also proves that the files manager and its shell exist, which
    // the next line relies on.
    if (logging(level))
        m_filesManager->shell()->log(level, QStringLiteral("QOvFilesMimeManager: ") + text);
}

bool QOvFilesMimeManager::isInDeletedFiles(const QString& folderId) const
{
    return m_filesManager && QOvFilesDetailsHost(m_filesManager).isInDeletedFiles(folderId);
}

void QOvFilesMimeManager::slot_clipboardDataChanged()
{
    // The old marks go before the new ones are set, because a record can be in both. Cutting a, b
    // and then b, c emits (a, b) as cleared, then (b, c) as cut, and b ends marked; the other way
    // round it would end unmarked.
    if (!m_cutIds.isEmpty()) {
        const QStringList cleared = m_cutIds;
        m_cutIds.clear();
        emit sig_clipboardCutRecordsChanged(cleared, true);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto* own = clipboard ? qobject_cast<const QOvFilesMimeData*>(clipboard->mimeData()) : nullptr;
    if (!own || own->mode() != QOvFilesMimeData::Cut)
        return;
    for (const QOvSdkRecordParentPair& pair : own->recordPairs())
        m_cutIds.append(pair.record.id);
    emit sig_clipboardCutRecordsChanged(m_cutIds, false);
}

bool QOvFilesMimeManager::drop(const QMimeData* data, const QString& targetFolderId, Qt::DropAction action)
{
    if (!data || targetFolderId.isEmpty())
        return false;
    // The own format comes first because own data may also offer URLs: taking those could download
    // files and import them as new ones, instead of working on the records in the account.
    if (data->hasFormat(QOvFilesMimeData::internalFormat()))
        return internalDrop(data, targetFolderId, action);
    if (data->hasUrls())
        return urlImport(data, targetFolderId);
    return false;
}

bool QOvFilesMimeManager::internalDrop(const QMimeData* data, const QString& targetFolderId, Qt::DropAction action)
{
    const QOvFilesMimeData* own = qobject_cast<const QOvFilesMimeData*>(data);
    // Data of another process came over the clipboard or a drag: copied.
    const int mode = own ? own->mode() : QOvFilesMimeData::Copy;
    const QByteArray bytes = data->data(QOvFilesMimeData::internalFormat());
    // parsePairs() refuses such data too, but as an empty list, which would end in true below;
    // tested here, it is logged and reported as not done. Exactly 8388608 bytes still pass.
    if (bytes.size() > QOvFilesMimeData::kMaxInternalBytes) {
        log(5, QStringLiteral("refused a drop of %1 bytes").arg(bytes.size()));
        return false;
    }
    const QList<QOvSdkRecordParentPair> pairs = QOvFilesMimeData::parsePairs(bytes);
    QList<QOvSdkTypedRecord> records;
    records.reserve(pairs.size());
    for (const QOvSdkRecordParentPair& pair : pairs)
        records.append(pair.record);
    const QString source = pairs.isEmpty() ? QString() : pairs.first().parent.id;
    if (!records.isEmpty() && logging(kMimeEventLevel)) {
        log(kMimeEventLevel, QStringLiteral("Drop event %1 (%2) to %3")
                                 .arg(own ? own->describe() : QString(), actionName(action), targetFolderId));
    }
    // A cut is pasted once. Clearing deletes the clipboard's data, which
    // may be this very data: it is not read after this.
    const bool ownCopy = own && mode == QOvFilesMimeData::Copy;
    if (mode == QOvFilesMimeData::Cut)
        clearClipboardIfOwn();
    own = nullptr;
    data = nullptr;
    // Nothing readable in the own format counts as dealt with; drop() does not go on to the URLs.
    if (records.isEmpty())
        return true;
    // Copy mode copies whatever the action is, so items from another process are copied even when
    // dropped as a move. An own drag copies on the copy action and moves on the others; a cut
    // moves.
    if (mode == QOvFilesMimeData::Copy || (mode == QOvFilesMimeData::Drag && action == Qt::CopyAction)) {
        // Below Deleted Files as much as into it: a copy would make items
        // that were never deleted look deleted.
        if (isInDeletedFiles(targetFolderId)) {
            QOvShellInterface* shell = m_filesManager ? m_filesManager->shell() : nullptr;
            QOvBoxSeam::show(QOvBoxSeam::Information, shell ? shell->mainWindow() : nullptr, tr("Cannot Copy"),
                             tr("Copying files into the 'Deleted Files' folder is not allowed."));
            return true;
        }
        QString name;
        // An own copy is tested first because a paste arrives with the copy action too and would
        // otherwise be named after a drag.
        if (ownCopy)
            name = tr("Copy: Pasted files from clipboard");
        else if (action == Qt::CopyAction)
            name = tr("Copy: Dragged files with the Control key");
        else
            name = tr("Copy: Pasted files from clipboard");
        starter()->copyFiles(records, source, targetFolderId, name);
    } else if (mode == QOvFilesMimeData::Drag) {
        starter()->moveFiles(records, source, targetFolderId, tr("Move: Dragged files"));
    } else {
        starter()->moveFiles(records, source, targetFolderId,
                             tr("Move: Pasted (previously cut) files from clipboard"));
    }
    // The starter reports nothing back, so true says that the work was handed over, not that it
    // succeeded.
    return true;
}

bool QOvFilesMimeManager::urlImport(const QMimeData* data, const QString& targetFolderId)
{
    const QByteArray listed = data->data(QOvFilesMimeData::uriListFormat());
    if (listed.size() > QOvFilesMimeData::kMaxInternalBytes) {
        log(5, QStringLiteral("refused a URL list of %1 bytes").arg(listed.size()));
        return false;
    }
    // Only absolute paths of this computer: the URL's own decoding, never
    // text cut off a prefix, so "%20" is a blank and "file://host/..." or a
    // relative "file:x" never becomes a path here.
    QStringList paths;
    QString skipped;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        const bool thisComputer = url.host().isEmpty() || url.host() == QLatin1String("localhost");
        const QString path = url.isLocalFile() && thisComputer ? url.toLocalFile() : QString();
        // A web URL gives an empty path and "file:x" the relative "x"; both are skipped, and the
        // rest of the list goes on.
        if (path.isEmpty() || QDir::isRelativePath(path)) {
            skipped += QStringLiteral(" \"%1\"").arg(url.toString());
            continue;
        }
        paths.append(path);
    }
    // Logged ahead of the return below, so a list without one usable path leaves a trace too.
    if (!skipped.isEmpty())
        log(kMimeEventLevel, QStringLiteral("skipped URLs that name no local path:%1").arg(skipped));
    if (paths.isEmpty())
        return false;
    // Asked after the paths are known, so the message box appears just when there was something to
    // import.
    if (isInDeletedFiles(targetFolderId)) {
        QOvShellInterface* shell = m_filesManager ? m_filesManager->shell() : nullptr;
        QOvBoxSeam::show(QOvBoxSeam::Information, shell ? shell->mainWindow() : nullptr, tr("Import Unsuccessful"),
                         tr("Cannot import files into the 'Deleted Files' folder."));
        return false;
    }
    const QString name = tr("Import: Pasted or dragged external files");
    if (logging(kMimeEventLevel)) {
        QString listedPaths;
        for (const QString& path : qAsConst(paths))
            listedPaths += QStringLiteral(" \"%1\"").arg(path);
        log(kMimeEventLevel, QStringLiteral("%1%2 under %3").arg(name, listedPaths, targetFolderId));
    }
    // The move flag is false whatever the drop's action was, which is not passed to this method:
    // the local files are to stay in place.
    starter()->importFiles(paths, targetFolderId, name, false);
    return true;
}
