#include "QOvFilesMimeData.h"

#include <atomic>
#include <functional>
#include <memory>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "QOvDownloadFilesDsTask.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesDetailsHost.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFilesTaskManager.h"
#include "QOvLocalName.h"
#include "QOvQueryFilesDsTask.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"

namespace {

// How often a wait looks at the task it waits for.
constexpr int kWaitPollMs = 20;

// The wait cursor while the GUI waits in its own loop; the loop keeps the
// windows painted and other work going, so nothing hangs meanwhile.
class QOvWaitCursor
{
public:
    QOvWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~QOvWaitCursor() { QApplication::restoreOverrideCursor(); }
    QOvWaitCursor(const QOvWaitCursor&) = delete;
    QOvWaitCursor& operator=(const QOvWaitCursor&) = delete;
};

// Runs the event loop until done() or boundMs passed; true when done.
bool waitInLoop(const std::function<bool()>& done, int boundMs)
{
    if (done())
        return true;
    QOvWaitCursor cursor;
    QEventLoop loop;
    QTimer poll;
    QTimer bound;
    bool finished = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            finished = true;
            loop.quit();
        }
    });
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.setSingleShot(true);
    poll.start(kWaitPollMs);
    bound.start(qMax(0, boundMs));
    loop.exec();
    return finished || done();
}

void appendStreamString(QByteArray* bytes, const QString& text)
{
    const int length = text.size() * 2;
    char header[4];
    qToBigEndian<quint32>(quint32(length), header);
    bytes->append(header, 4);
    for (const QChar c : text) {
        char unit[2];
        qToBigEndian<quint16>(c.unicode(), unit);
        bytes->append(unit, 2);
    }
}

} // namespace

QOvFilesMimeData::QOvFilesMimeData(const QList<QOvSdkRecordParentPair>& pairs, int mode,
                                   const QString& sourceFolderId, QOvFilesManager* filesManager)
    : m_pairs(pairs), m_mode(mode), m_sourceFolderId(sourceFolderId), m_filesManager(filesManager)
{
    if (m_filesManager && !sourceFolderId.isEmpty())
        m_basePath = QOvFilesDetailsHost(m_filesManager).displayPathOf(sourceFolderId) + QLatin1Char('/');
    setData(internalFormat(), serialisePairs(m_pairs));
}

QOvFilesMimeData::~QOvFilesMimeData() = default;

QString QOvFilesMimeData::internalFormat()
{
    return QStringLiteral("application/x-orvantide-path");
}

QString QOvFilesMimeData::uriListFormat()
{
    return QStringLiteral("text/uri-list");
}

QString QOvFilesMimeData::copiedFilesFormat()
{
    return QStringLiteral("x-special/gnome-copied-files");
}

QByteArray QOvFilesMimeData::serialisePairs(const QList<QOvSdkRecordParentPair>& pairs)
{
    QByteArray bytes;
    for (const QOvSdkRecordParentPair& pair : pairs)
        appendStreamString(&bytes, pair.toString());
    return bytes;
}

QList<QOvSdkRecordParentPair> QOvFilesMimeData::parsePairs(const QByteArray& bytes)
{
    QList<QOvSdkRecordParentPair> pairs;
    if (bytes.size() > kMaxInternalBytes)
        return pairs;
    const char* data = bytes.constData();
    const qint64 size = bytes.size();
    qint64 offset = 0;
    while (size - offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(data + offset);
        offset += 4;
        // The stream's null string: no text, nothing to read.
        if (length == 0xffffffffu)
            continue;
        // An odd length or one past the end is no string of this format:
        // the rest is not read.
        if ((length & 1u) != 0 || qint64(length) > size - offset)
            break;
        QString text(int(length / 2), Qt::Uninitialized);
        for (int i = 0; i < text.size(); ++i)
            text[i] = QChar(qFromBigEndian<quint16>(data + offset + 2 * i));
        offset += length;
        const QOvSdkRecordParentPair pair = QOvSdkRecordParentPair::fromString(text);
        if (pair.isValid())
            pairs.append(pair);
    }
    return pairs;
}

QString QOvFilesMimeData::sourceParentId() const
{
    return m_pairs.isEmpty() ? QString() : m_pairs.first().parent.id;
}

QList<QOvSdkRecordParentPair> QOvFilesMimeData::expandedPairs(bool* complete) const
{
    if (!m_expanded && !m_expanding) {
        bool anyFolder = false;
        for (const QOvSdkRecordParentPair& pair : m_pairs)
            anyFolder = anyFolder || pair.record.type == QOvSdkTypedRecord::OvFolder;
        if (!anyFolder) {
            m_expansion = m_pairs;
            m_expansionComplete = true;
            m_expanded = true;
        } else if (QOvFilesTaskManager* tasks = m_filesManager ? m_filesManager->taskManager() : nullptr) {
            m_expanding = true;
            auto* task = new QOvQueryFilesDsTask(m_pairs, tasks, QMimeData::tr("Clipboard Drag/Paste"));
            QPointer<QOvQueryFilesDsTask> query(task);
            tasks->addTask(task);
            // The task waits for the copy of its result once it released
            // it; a task that went without one (no shell ran it) ends the
            // wait too.
            waitInLoop([&query] { return !query || query->resultsReady.available() > 0; }, m_waitBoundMs);
            QList<QOvSdkRecordParentPair> results;
            // A time-out abandons the task: it no longer waits for us.
            m_expansionComplete = query && query->takeResults(&results, 0, &m_names);
            m_expansion = results;
            m_expanded = true;
            m_expanding = false;
        }
    }
    if (complete)
        *complete = m_expanded && m_expansionComplete;
    return m_expansion;
}

QString QOvFilesMimeData::localPathOf(const QString& fileId) const
{
    QOvFilesSdkUtil* util = m_filesManager ? m_filesManager->sdkUtil() : nullptr;
    return util ? util->localPathForFile(fileId, nullptr) : QString();
}

QString QOvFilesMimeData::stagingRoot(QOvFilesManager* filesManager)
{
    QOvShellInterface* shell = filesManager ? filesManager->shell() : nullptr;
    const QString data = shell ? shell->dataDirectory() : QString();
    if (data.isEmpty() || QDir::isRelativePath(data))
        return QString();
    return QDir(data).absoluteFilePath(QStringLiteral("ov1_clipboard"));
}

QString QOvFilesMimeData::displayNameOf(const QString& fileId) const
{
    QOvFilesSdkUtil* util = m_filesManager->sdkUtil();
    OV::OvFolderModule* folders = m_filesManager->sdkManager() ? m_filesManager->sdkManager()->folderModule() : nullptr;
    QOvFolderListener listener;
    OV::OvFilesView* view = util && folders ? util->createFilesView(nullptr, &listener) : nullptr;
    if (!view)
        return QString();
    view->addObject(ovWString(fileId).c_str());
    const QString name =
        QOvFilesSdkUtil::typedRecordDisplayName(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, fileId), view);
    folders->removeFilesView(view);
    return name;
}

QString QOvFilesMimeData::stagingDir() const
{
    if (m_stagingDir.isEmpty()) {
        const QString root = stagingRoot(m_filesManager);
        if (root.isEmpty() || !QDir().mkpath(root))
            return QString();
        // Kept after this data goes: another program may still be copying
        // from it. The mime manager clears the root when it starts and ends.
        QTemporaryDir dir(QDir(root).absoluteFilePath(QStringLiteral("XXXXXX")));
        if (!dir.isValid())
            return QString();
        dir.setAutoRemove(false);
        m_stagingDir = dir.path();
    }
    return m_stagingDir;
}

QString QOvFilesMimeData::stagedCopy(const QString& fileId, const QString& cachedPath) const
{
    const QString dir = stagingDir();
    if (dir.isEmpty())
        return QString();
    // The account's name, as the sync engine would write it here: never a
    // path of its own, never outside the staging folder.
    QString name = QOvLocalName::fromAccountName(displayNameOf(fileId));
    const QFileInfo parts(name);
    const QString stem = parts.completeBaseName();
    const QString suffix = parts.suffix().isEmpty() ? QString() : QLatin1Char('.') + parts.suffix();
    QString target = QOvLocalName::childPath(dir, name);
    // Files of different folders may share a name once side by side.
    for (int number = 2; !target.isEmpty() && QFileInfo::exists(target); ++number)
        target = QOvLocalName::childPath(dir, QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(suffix));
    if (target.isEmpty() || !QFile::copy(cachedPath, target))
        return QString();
    QOvLocalName::dropExecuteBits(target);
    return target;
}

QString QOvFilesMimeData::stagedEntry(const QString& directory, const QString& accountName, bool folder,
                                      const QString& source) const
{
    const QString root = stagingDir();
    if (root.isEmpty() || directory.isEmpty())
        return QString();
    // The engine's local name; two account names that become one here
    // (".." and "__", "a/b" and "a_b") each get a name of their own, as
    // the engine names its copies.
    const QString local = QOvLocalName::fromAccountName(accountName);
    QString target;
    for (int number = 0;; ++number) {
        const QString name = QOvLocalName::conflictName(local, number);
        if (name.isEmpty())
            return QString();
        target = QOvLocalName::childPath(directory, name);
        if (target.isEmpty())
            return QString();
        if (!QFileInfo(target).exists() && !QFileInfo(target).isSymLink())
            break;
    }
    // Only this program writes below its staging folder, but a link there
    // would still lead a copy elsewhere: checked right before the call.
    if (!QOvLocalName::checkTarget(root, target).isEmpty())
        return QString();
    if (folder)
        return QDir().mkdir(target) ? target : QString();
    if (!QFile::copy(source, target))
        return QString();
    QOvLocalName::dropExecuteBitsBelow(root, target, nullptr);
    return target;
}

bool QOvFilesMimeData::allLocallyAvailable() const
{
    bool complete = false;
    const QList<QOvSdkRecordParentPair> pairs = expandedPairs(&complete);
    if (!complete)
        return false;
    // A folder has no content of its own: its files answer for it.
    for (const QOvSdkRecordParentPair& pair : pairs) {
        if (pair.record.type == QOvSdkTypedRecord::OvFileGroup && localPathOf(pair.record.id).isEmpty())
            return false;
    }
    return true;
}

bool QOvFilesMimeData::isInDeletedFiles(const QString& folderId) const
{
    return m_filesManager && QOvFilesDetailsHost(m_filesManager).isInDeletedFiles(folderId);
}

bool QOvFilesMimeData::onlyDeletedItems() const
{
    for (const QOvSdkRecordParentPair& pair : m_pairs) {
        if (pair.record.deleted)
            continue;
        if (pair.record.type == QOvSdkTypedRecord::OvFolder && isInDeletedFiles(pair.record.id))
            continue;
        return false;
    }
    return true;
}

QString QOvFilesMimeData::describe() const
{
    QString kind;
    switch (m_mode) {
    case Cut:
        kind = QStringLiteral("cut");
        break;
    case Copy:
        kind = QStringLiteral("copy");
        break;
    case Drag:
        kind = QStringLiteral("drag");
        break;
    default:
        kind = QString::number(m_mode);
        break;
    }
    return kind + QStringLiteral("%1 from \"%2\"").arg(QOvSdkRecordParentPair::describe(m_pairs), m_basePath);
}

bool QOvFilesMimeData::downloadMissing(const QList<QOvSdkTypedRecord>& files) const
{
    QOvFilesTaskManager* tasks = m_filesManager ? m_filesManager->taskManager() : nullptr;
    QOvShellInterface* shell = m_filesManager ? m_filesManager->shell() : nullptr;
    // Offline nothing can arrive; a box in the middle of another program's
    // paste would only get in its way.
    if (files.isEmpty() || !tasks || !shell || !shell->isConnected())
        return false;
    auto* task = new QOvDownloadFilesDsTask(files, tasks, tr("User Drag (or Paste) from External Application"),
                                            QOvFilesTaskManager::tr("Cannot Download File"), QString(), false);
    // The end is told on the task's thread; the wait reads it from here.
    auto ended = std::make_shared<std::atomic<int>>(-1);
    QObject::connect(
        task, &QOvTask::sig_taskCompleted, task, [task, ended] { *ended = task->statusSnapshot().state; },
        Qt::DirectConnection);
    QPointer<QOvTask> guard(task);
    tasks->addTask(task);
    waitInLoop([&] { return !guard || *ended >= 0; }, m_waitBoundMs);
    return *ended == QOvTask::Completed;
}

bool QOvFilesMimeData::renderLocalUrls() const
{
    bool complete = false;
    const QList<QOvSdkRecordParentPair> pairs = expandedPairs(&complete);
    // Half a selection is worse than none: the other program gets nothing.
    if (!complete || pairs.isEmpty())
        return false;
    QOvFilesSdkUtil* util = m_filesManager ? m_filesManager->sdkUtil() : nullptr;
    if (!util)
        return false;
    // One item per selected thing: a folder synced here (path), a file on
    // its own (fileId), or a folder of another computer handed over as one
    // staged tree (treeId).
    struct Item {
        QString fileId;
        QString path;
        QString treeId;
    };
    // An item of a staged tree, folders before their members.
    struct Member {
        QOvSdkRecordParentPair pair;
        QString path;
    };
    QList<Item> items;
    QList<Member> members;
    QList<QOvSdkTypedRecord> missing;
    // A folder synced to this computer is handed over whole; what lies
    // below it is then not named again.
    QSet<QString> covered;
    // The folders of staged trees.
    QSet<QString> staged;
    for (const QOvSdkRecordParentPair& pair : pairs) {
        const bool folder = pair.record.type == QOvSdkTypedRecord::OvFolder;
        if (covered.contains(pair.parent.id)) {
            if (folder)
                covered.insert(pair.record.id);
            continue;
        }
        if (staged.contains(pair.parent.id)) {
            if (folder) {
                staged.insert(pair.record.id);
                members.append({pair, QString()});
            } else if (pair.record.type == QOvSdkTypedRecord::OvFileGroup) {
                const QString path = localPathOf(pair.record.id);
                if (path.isEmpty())
                    missing.append(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, pair.record.id));
                members.append({pair, path});
            }
            continue;
        }
        if (folder) {
            const QString path = util->mappedFsPath(pair.record.id);
            if (!path.isEmpty()) {
                covered.insert(pair.record.id);
                items.append({QString(), path, QString()});
            } else {
                // Not on this disk: its structure is rebuilt in staging.
                staged.insert(pair.record.id);
                items.append({QString(), QString(), pair.record.id});
            }
            continue;
        }
        if (pair.record.type != QOvSdkTypedRecord::OvFileGroup)
            continue;
        const QString path = localPathOf(pair.record.id);
        if (path.isEmpty())
            missing.append(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, pair.record.id));
        items.append({pair.record.id, path, QString()});
    }
    if (!missing.isEmpty() && downloadMissing(missing)) {
        for (Item& item : items) {
            if (item.path.isEmpty() && !item.fileId.isEmpty())
                item.path = localPathOf(item.fileId);
        }
        for (Member& member : members) {
            if (member.path.isEmpty() && member.pair.record.type == QOvSdkTypedRecord::OvFileGroup)
                member.path = localPathOf(member.pair.record.id);
        }
    }
    // Each staged folder's directory, by id: the tops first, in order.
    QHash<QString, QString> directories;
    for (Item& item : items) {
        if (item.treeId.isEmpty())
            continue;
        const QString dir = stagingDir();
        item.path = dir.isEmpty() ? QString() : stagedEntry(dir, m_names.value(item.treeId), true, QString());
        if (!item.path.isEmpty())
            directories.insert(item.treeId, item.path);
    }
    for (const Member& member : qAsConst(members)) {
        const QString parent = directories.value(member.pair.parent.id);
        const QString name = m_names.value(member.pair.record.id);
        if (member.pair.record.type == QOvSdkTypedRecord::OvFolder) {
            const QString dir = parent.isEmpty() ? QString() : stagedEntry(parent, name, true, QString());
            if (!dir.isEmpty())
                directories.insert(member.pair.record.id, dir);
        } else if (!parent.isEmpty() && !member.path.isEmpty()) {
            // A file that could not be fetched is left out of its folder.
            stagedEntry(parent, name, false, member.path);
        }
    }
    QList<QUrl> urls;
    for (const Item& item : qAsConst(items)) {
        QString path = item.path;
        // A copy in the cache is named by its storage key and belongs to the
        // core: other programs get a copy of it under its own name, which a
        // paste that moves ("cut") may take away.
        if (!path.isEmpty() && !item.fileId.isEmpty() && util->mappedFsPath(item.fileId) != path)
            path = stagedCopy(item.fileId, path);
        if (!path.isEmpty())
            urls.append(QUrl::fromLocalFile(path));
    }
    // A file that could not be fetched is left out (its download failure
    // is reported by its task); the others still go.
    m_urls = urls;
    return !m_urls.isEmpty();
}

QList<QUrl> QOvFilesMimeData::localUrls() const
{
    if (!m_rendered && !m_rendering) {
        m_rendering = true;
        const bool rendered = renderLocalUrls();
        m_rendering = false;
        // Kept only when whole: a later request tries again.
        m_rendered = rendered;
        if (!rendered)
            return {};
    }
    return m_rendered ? m_urls : QList<QUrl>();
}

QStringList QOvFilesMimeData::formats() const
{
    QStringList list = QMimeData::formats();
    list << uriListFormat() << copiedFilesFormat();
    return list;
}

bool QOvFilesMimeData::hasFormat(const QString& mimeType) const
{
    return mimeType == uriListFormat() || mimeType == copiedFilesFormat() || QMimeData::hasFormat(mimeType);
}

QVariant QOvFilesMimeData::retrieveData(const QString& mimeType, QVariant::Type type) const
{
    if (mimeType != uriListFormat() && mimeType != copiedFilesFormat())
        return QMimeData::retrieveData(mimeType, type);
    const QList<QUrl> urls = localUrls();
    if (urls.isEmpty())
        return QVariant();
    QByteArray bytes;
    if (mimeType == uriListFormat()) {
        for (const QUrl& url : urls)
            bytes += url.toEncoded() + "\r\n";
    } else {
        // The desktop file manager's list: the verb, then one URL a line.
        bytes = m_mode == Cut ? QByteArrayLiteral("cut") : QByteArrayLiteral("copy");
        for (const QUrl& url : urls)
            bytes += '\n' + url.toEncoded();
    }
    return bytes;
}
