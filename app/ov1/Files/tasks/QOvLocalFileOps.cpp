/*
 * Gathers the local disk work of the Files tasks: lock tests, destination checks, questions before
 * an export, replacing and removing entries, and opening things on the desktop. The functions keep
 * no state between calls apart from the lock retry delay. Many return a bool and write a reason
 * through an optional message pointer, leaving it to the caller to show it; others open a box
 * themselves and take a parent for it. Removal goes by lstat, so a link is treated as a link,
 * while the destination checks resolve links to learn where a path really lies.
 */
#include "QOvLocalFileOps.h"

#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QThread>
#include <QWidget>

#include "OvExportedFolder.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "OvPlatformFileLock.h"
#include "OvPlatformTrash.h"
#include "QOvBoxSeam.h"
#include "QOvDesktopUtil.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesSdkUtil.h"
#include "QOvLocalName.h"
#include "QOvLoggerInterface.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"

QOvDirIterator::QOvDirIterator(const QString& path, const QStringList& nameFilters, QDir::Filters filters)
    : QDirIterator(path, nameFilters, filters)
{
}

// Reads through whatever a walk left unread, so that returning early from a loop still exhausts
// the iterator before the base class is destroyed. Such a return therefore costs the rest of the
// listing.
QOvDirIterator::~QOvDirIterator()
{
    while (hasNext())
        next();
}

namespace {

// Milliseconds between the two lock probes, shared by all callers; setLockRetryDelayMs changes it.
int g_lockRetryDelayMs = 250;
constexpr int kShortenedPathLimit = 80;
constexpr int kShortenedPathHalf = 40;

void logLocalOp(const QString& text)
{
    if (uiLogger && uiLogger->logLevel() > 4)
        uiLogger->log(5, text);
}

QByteArray localOpsBytes(const QString& path)
{
    return QFile::encodeName(path);
}

// The nearest existing folder at or above path, for asking its file system
// about its limits.
QString localOpsExistingAncestor(const QString& path)
{
    // Made absolute first, so a relative path also climbs to a real folder. With only /a on disk,
    // /a/b/c goes to /a/b and then to /a. The root is its own parent, which is what ends the climb
    // if nothing exists.
    QFileInfo info(path);
    QString current = info.absoluteFilePath();
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        const QString up = QFileInfo(current).path();
        if (up == current)
            break;
        current = up;
    }
    return current.isEmpty() ? QStringLiteral("/") : current;
}

long localOpsPathLimit(const QString& existing, int name, long fallback)
{
    // pathconf gives -1 both for an error and for a limit that is not fixed; either way the
    // fallback is used.
    const long value = ::pathconf(localOpsBytes(existing).constData(), name);
    return value > 0 ? value : fallback;
}

// Probes twice with a pause between, so a lock held for a moment does not fail the operation. The
// pause blocks the calling thread, and the message is written only when both probes find a lock.
bool localOpsLockCheck(bool folder, const QString& path, QString* message)
{
    if (QOvLocalFileOps::testLock(folder, path))
        return true;
    QThread::msleep(static_cast<unsigned long>(g_lockRetryDelayMs));
    if (QOvLocalFileOps::testLock(folder, path))
        return true;
    if (message) {
        *message = (folder ? QObject::tr("Folder '%1' is locked by another application.")
                           : QObject::tr("File '%1' is locked by another application."))
                       .arg(QOvLocalFileOps::shortenedPath(path));
    }
    return false;
}

bool localOpsRemoveTree(const QString& path, dev_t device, bool keepSpecial = false)
{
    // Entries by their own status: a link is removed as a link, and a folder
    // on another device (something mounted here) is never entered. With
    // keepSpecial, pipes, sockets and devices stay, and so do the folders
    // holding them.
    bool keptAny = false;
    {
        QOvDirIterator it(path, QStringList(),
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString entry = it.next();
            struct stat st {};
            if (::lstat(localOpsBytes(entry).constData(), &st) != 0)
                return false;
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != device)
                    return false;
                if (!localOpsRemoveTree(entry, device, keepSpecial)) {
                    // With keepSpecial a subfolder that could not be removed is accepted as long
                    // as it still exists, since it may hold a kept pipe. The caller gets false in
                    // the end and has to look at what remains.
                    if (!keepSpecial || ::lstat(localOpsBytes(entry).constData(), &st) != 0)
                        return false;
                    keptAny = true;
                }
            } else if (keepSpecial && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
                keptAny = true;
            } else if (::unlink(localOpsBytes(entry).constData()) != 0) {
                return false;
            }
        }
    }
    // The block above has ended the walk before the folder goes. A kept entry makes the result
    // false without trying rmdir, which would fail on a folder that is not empty. Entries already
    // removed stay removed.
    return !keptAny && ::rmdir(localOpsBytes(path).constData()) == 0;
}

QString localOpsDestinationText(bool import, const char* exportText, const char* importText)
{
    return QObject::tr(import ? importText : exportText);
}

// The canonical path is empty for something that does not exist, and two such paths would compare
// equal; the absolute path takes its place.
QString localOpsComparablePath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

namespace QOvLocalFileOps {

void setLockRetryDelayMs(int ms)
{
    g_lockRetryDelayMs = ms;
}

// Only a lock that was positively found counts. A path that cannot be examined is logged and let
// through, so true does not prove that the later operation will succeed. The folder flag changes
// nothing here.
bool testLock(bool folder, const QString& path)
{
    Q_UNUSED(folder);
    const ovplatform::FileLockProbe probe = ovplatform::probeFileLock(localOpsBytes(path).toStdString());
    if (probe == ovplatform::FileLockProbe::kLocked) {
        logLocalOp(QStringLiteral("testLock \"%1\": locked by another process").arg(path));
        return false;
    }
    if (probe == ovplatform::FileLockProbe::kUnreadable)
        logLocalOp(QStringLiteral("testLock \"%1\": cannot be examined").arg(path));
    return true;
}

bool checkFileNotLocked(const QString& path, QString* message)
{
    return localOpsLockCheck(false, path, message);
}

bool checkFolderNotLocked(const QString& path, QString* message)
{
    return localOpsLockCheck(true, path, message);
}

// Tests the folder, then its entries depth first, and stops at the first lock. Links are tested as
// files and not followed into their folders. A cancel also gives false but leaves the message
// unwritten, which is how a caller can tell the two apart.
bool checkFolderTreeNotLocked(const QString& path, QString* message, const std::function<bool()>& cancelled)
{
    if (!checkFolderNotLocked(path, message))
        return false;
    QOvDirIterator it(path, QStringList(), QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (cancelled && cancelled())
            return false;
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || info.isFile()) {
            if (!checkFileNotLocked(entry, message))
                return false;
        } else if (info.isDir()) {
            if (!checkFolderTreeNotLocked(entry, message, cancelled))
                return false;
        }
    }
    return true;
}

bool checkTransferDestination(const QStringList& localPaths, const QString& target, bool import, QWidget* parent)
{
    const QString errorTitle = import ? QObject::tr("Error in Import") : QObject::tr("Error in Export");
    if (!QFileInfo(target).isDir()) {
        QOvBoxSeam::show(QOvBoxSeam::Warning, parent, errorTitle,
                         QObject::tr("Specified directory (%1) does not exist").arg(target));
        return false;
    }
    // Compared through links: a target reached by a link into an item is
    // still inside it.
    const QString targetDir = localOpsComparablePath(target);
    // Both sides get a closing slash before the prefix test; without it /home/ab would seem to lie
    // inside /home/a. The root already ends in one.
    const QString targetWithSep = targetDir.endsWith(QLatin1Char('/')) ? targetDir : targetDir + QLatin1Char('/');
    for (const QString& path : localPaths) {
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        const QDir container = info.dir();
        // An item whose own folder is missing cannot contain the target, so it is passed over like
        // an empty path.
        if (!container.exists())
            continue;
        QString message;
        // The item's container is resolved, not the item, so a link is judged by the place where
        // it sits. This is the case of dropping something where it already is.
        if (localOpsComparablePath(container.absolutePath()) == targetDir) {
            if (info.isDir() && !info.isSymLink()) {
                message = localOpsDestinationText(import,
                                          "Cannot export the folder to its parent folder.  Please choose a different "
                                          "destination folder for the export.",
                                          "Cannot import the folder to its parent folder.  Please choose a different "
                                          "destination folder for the import.");
            } else {
                message = localOpsDestinationText(import,
                                          "Cannot export the file to its current folder.  Please choose a different "
                                          "destination folder for the export.",
                                          "Cannot import the file to its current folder.  Please choose a different "
                                          "destination folder for the import.");
            }
        } else if (info.isDir()) {
            // For an item /a/b the target /a/b/c is refused because "/a/b/c/" starts with "/a/b/",
            // and so is /a/b itself. A link to a folder is resolved first, so a target inside the
            // linked folder is refused too. Ignoring case also refuses paths that differ only in
            // case.
            const QString item = localOpsComparablePath(path);
            const QString itemWithSep = item.endsWith(QLatin1Char('/')) ? item : item + QLatin1Char('/');
            if (targetWithSep.startsWith(itemWithSep, Qt::CaseInsensitive)) {
                message = localOpsDestinationText(import,
                                          "Cannot export the folder to itself or its descendants.  Please choose a "
                                          "different destination folder for the export.",
                                          "Cannot import the folder to itself or its descendants.  Please choose a "
                                          "different destination folder for the import.");
            }
        }
        if (!message.isEmpty()) {
            QOvBoxSeam::show(QOvBoxSeam::Warning, parent, errorTitle, message);
            return false;
        }
    }
    return true;
}

QList<QOvSdkTypedRecord> prepareExportNamed(const QList<QPair<QOvSdkTypedRecord, QString>>& records,
                                            const QString& directory, QWidget* parent, QSet<QString>* replaceIds)
{
    QList<QOvSdkTypedRecord> accepted;
    if (records.isEmpty() || directory.isEmpty())
        return accepted;
    const QFileInfo dirInfo(directory);
    if (!dirInfo.isDir() || !dirInfo.isReadable()) {
        QOvBoxSeam::show(
            QOvBoxSeam::Information, parent, QObject::tr("Invalid Directory"),
            QObject::tr("Unable to download files to directory '%1', as the directory does not exist").arg(directory));
        return accepted;
    }
    // The last answer given. YesToAll sticks because no further question is asked after it, so
    // nothing overwrites it.
    QMessageBox::StandardButton remembered = QMessageBox::NoButton;
    for (int i = 0; i < records.size(); ++i) {
        const QOvSdkTypedRecord& record = records.at(i).first;
        const QString name = records.at(i).second;
        // The local name is always a direct child of the directory, so the
        // tests below can never take the directory, its parent or anything
        // outside it for the item.
        const QFileInfo existing(QOvLocalName::childPath(directory, QOvLocalName::fromAccountName(name)));
        bool taken = false;
        QString title;
        QString text;
        if (record.type == QOvSdkTypedRecord::OvFileGroup) {
            // The link test adds links that point nowhere, for which exists is false although the
            // name is in use.
            taken = existing.exists() || existing.isSymLink();
            title = QObject::tr("Confirm File Export");
            text = QObject::tr("Folder '%1' already contains a file called '%2'.  Do you want to replace it with the "
                               "new one you are exporting?");
        } else if (record.type == QOvSdkTypedRecord::OvFolder) {
            // Only a real folder counts as taken; a file or a link of that name raises no question
            // and adds nothing to replaceIds.
            taken = existing.isDir() && !existing.isSymLink();
            title = QObject::tr("Confirm Folder Replace");
            text = QObject::tr("Folder '%1' already contains a folder called '%2'.  Do you want to replace it with the "
                               "new one you are exporting?");
        } else {
            continue;
        }
        if (taken && remembered != QMessageBox::YesToAll) {
            // The last record is offered no YesToAll, as nothing would follow for it to cover.
            const bool last = i == records.size() - 1;
            const QMessageBox::StandardButtons buttons =
                last ? (QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)
                     : (QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel);
            // Both values go in through one arg call, so a directory name that contains "%2" is
            // not filled in a second time.
            remembered = QOvBoxSeam::show(QOvBoxSeam::Information, parent, title,
                                          QOvBoxSeam::plainText(text.arg(directory, existing.fileName())), buttons,
                                          QMessageBox::Yes);
            // Ends the walk but keeps what was accepted before. With three taken names answered
            // Yes, No and Cancel, the first record alone is returned and its id alone is in
            // replaceIds.
            if (remembered == QMessageBox::Cancel || remembered == QMessageBox::NoButton)
                break;
            if (remembered == QMessageBox::No)
                continue;
        }
        // Outside the question on purpose: after YesToAll the later clashes are recorded here
        // without being asked about.
        if (taken && replaceIds)
            replaceIds->insert(record.id);
        accepted.append(record);
    }
    return accepted;
}

QList<QOvSdkTypedRecord> prepareExport(const QList<QOvSdkTypedRecord>& records, const QString& directory,
                                       QOvFilesSdkUtil* util, OV::OvFolderModule* folderModule, QWidget* parent,
                                       QSet<QString>* replaceIds)
{
    if (records.isEmpty() || directory.isEmpty() || !util || !folderModule)
        return {};
    // Declared before the view is made and destroyed at the end of the function, so the listener
    // outlives the view that was given it.
    std::unique_ptr<QOvFolderListener> listener(new QOvFolderListener);
    OV::OvFilesView* view = util->createFilesView(nullptr, listener.get());
    QList<QPair<QOvSdkTypedRecord, QString>> named;
    if (view)
        QOvFilesSdkUtil::addRecordsToView(view, records);
    // Names are copied into strings while the view exists. The view can then be removed before the
    // questions start, and is not held open while the user thinks.
    for (const QOvSdkTypedRecord& record : records)
        named.append({record, view ? QOvFilesSdkUtil::typedRecordDisplayName(record, view) : QString()});
    if (view)
        folderModule->removeFilesView(view);
    return prepareExportNamed(named, directory, parent, replaceIds);
}

QStringList localPathsOf(const QStringList& ids, QOvFilesSdkUtil* util)
{
    QStringList paths;
    if (ids.isEmpty() || !util)
        return paths;
    const QString first = util->mappedFsPath(ids.first());
    // The first id decides: if it has no local place the list is empty. Later ids without one add
    // empty strings, which checkTransferDestination skips.
    if (first.isEmpty())
        return paths;
    paths << first;
    for (int i = 1; i < ids.size(); ++i)
        paths << util->mappedFsPath(ids.at(i));
    return paths;
}

bool replaceEntry(const QString& fresh, const QString& target, QString* message)
{
    struct stat st {};
    // Downloaded content never becomes a program by landing here.
    const QByteArray freshBytes = localOpsBytes(fresh);
    // Remembered now because the same stat buffer is filled again for the target below.
    bool freshIsDirectory = false;
    if (::lstat(freshBytes.constData(), &st) == 0) {
        freshIsDirectory = S_ISDIR(st.st_mode);
        // Clears the three execute bits and keeps the rest: 0755 becomes 0644. Links and folders
        // are left as they are.
        if (S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
            ::chmod(freshBytes.constData(), st.st_mode & 07666);
    }
    const QByteArray targetBytes = localOpsBytes(target);
    // A rename puts a file over a file in one step; a folder in the way,
    // or anything a folder is to replace, goes to the Trash first, from
    // where the user can take it back.
    if (::lstat(targetBytes.constData(), &st) == 0 && (S_ISDIR(st.st_mode) || freshIsDirectory)) {
        // From here on the buffer describes the target, so the message names the kind of thing
        // that is in the way, not the kind arriving.
        if (!ovplatform::moveToTrash(targetBytes.toStdString())) {
            if (message) {
                const QString text = S_ISDIR(st.st_mode) ? QObject::tr("Unable to remove directory '%1'.")
                                                         : QObject::tr("Unable to remove file '%1'.");
                *message = text.arg(shortenedPath(target));
            }
            return false;
        }
    }
    // A rename works only within one file system, so the fresh copy must have been written on the
    // same one as the target. When it fails the fresh copy stays where it was, and anything
    // trashed above stays in the Trash.
    if (::rename(freshBytes.constData(), targetBytes.constData()) != 0) {
        if (message)
            *message = QObject::tr("Unable to remove file '%1'.").arg(shortenedPath(target));
        return false;
    }
    return true;
}

// Measures encoded bytes, not letters: a name of 130 two-byte letters is 260 bytes and breaks a
// limit of 255. The path need not exist, as the limits are asked of its nearest existing ancestor.
bool checkPathLength(const QString& path, QString* message)
{
    const QString existing = localOpsExistingAncestor(path);
    // The whole path counts its terminating NUL in the system's limit.
    const long wholeLimit = localOpsPathLimit(existing, _PC_PATH_MAX, 4096) - 1;
    const long nameLimit = localOpsPathLimit(existing, _PC_NAME_MAX, 255);
    // Zero means that nothing was exceeded; otherwise it holds the limit to name in the message.
    // Single names are measured only when the whole path fits.
    long exceeded = 0;
    if (localOpsBytes(path).size() > wholeLimit) {
        exceeded = wholeLimit;
    } else {
        const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            if (localOpsBytes(name).size() > nameLimit) {
                exceeded = nameLimit;
                break;
            }
        }
    }
    if (exceeded == 0)
        return true;
    if (message) {
        *message = QObject::tr("Cannot open %1 ('%2').\n\nThe length of the %1 structure exceeds the %3 letter limit.")
                       .arg(kindWord(path), shortenedPath(path))
                       .arg(exceeded);
    }
    return false;
}

bool isDriveRoot(const QString& path)
{
    // Cleaned first, so that a spelling such as /usr/.. is recognised as the root.
    const QString clean = QDir::cleanPath(path);
    return clean == QLatin1String("/") || !isNotDriveRoot(clean);
}

bool openPath(const QString& path, QString* message)
{
    if (!checkPathLength(path, message))
        return false;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    bool opened = false;
    if (!canonical.isEmpty()) {
        // A desktop entry names a command to run: opening it would start that
        // command, so it is only shown.
        if (canonical.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive) && !QFileInfo(canonical).isDir()) {
            opened = selectInFolder(QFileInfo(canonical).absolutePath(), {canonical}, message);
            if (opened)
                return true;
        } else {
            opened = openLocalPathWithDesktop(canonical);
            if (!opened)
                logLocalOp(QStringLiteral("openUrl \"%1\" failed").arg(canonical));
        }
    }
    // Overwrites any message selectInFolder left about the enclosing folder, so the user reads
    // about the path that was asked for.
    if (!opened && message)
        *message = QObject::tr("Cannot open %1 ('%2').").arg(kindWord(path), shortenedPath(path));
    return opened;
}

bool openLocalFile(const QString& path)
{
    QString message;
    if (openPath(path, &message))
        return true;
    QOvBoxSeam::show(QOvBoxSeam::Warning, nullptr, QObject::tr("Cannot Open File or Folder"), message);
    return false;
}

bool showInFolder(const QStringList& items, const QString& folder)
{
    QString message;
    // With no items to select the folder is simply opened. Both calls write the message whenever
    // they return false, so the box below has a text.
    const bool shown = items.isEmpty() ? openPath(folder, &message) : selectInFolder(folder, items, &message);
    if (!shown)
        QOvBoxSeam::show(QOvBoxSeam::Warning, nullptr, QObject::tr("Cannot Open Folder"), message);
    return shown;
}

bool selectInFolder(const QString& folder, const QStringList& items, QString* message)
{
    if (!checkPathLength(folder, message))
        return false;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (!canonicalFolder.isEmpty()) {
        QStringList paths;
        // Absolute but not resolved: a link must be selected under its own name in this folder,
        // not where it points.
        for (const QString& item : items)
            paths << QFileInfo(item).absoluteFilePath();
        if (showItemsInFileManager(paths))
            return true;
        logLocalOp(QStringLiteral("ShowItems \"%1\": no file manager answered").arg(canonicalFolder));
        // Without a file manager to select them, the folder itself is the
        // closest the desktop can show.
        if (openLocalPathWithDesktop(canonicalFolder))
            return true;
        logLocalOp(QStringLiteral("openUrl \"%1\" failed").arg(canonicalFolder));
    }
    if (message)
        *message = QObject::tr("Cannot open %1 ('%2').").arg(kindWord(folder), shortenedPath(folder));
    return false;
}

// Something already gone counts as removed. A link is unlinked without touching what it points to,
// and a plain file is refused. The device of the top folder is passed down so that the walk can
// recognise entries from another one. A failure can leave the tree partly removed.
bool removeDirectoryTree(const QString& path)
{
    struct stat st {};
    if (::lstat(localOpsBytes(path).constData(), &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode))
        return ::unlink(localOpsBytes(path).constData()) == 0;
    if (!S_ISDIR(st.st_mode))
        return false;
    return localOpsRemoveTree(path, st.st_dev);
}

// True means that no regular file or link is left, not that the folder is gone. A folder holding
// just a pipe fails the first attempt because the pipe is kept; the walk then finds nothing but
// the pipe, and the result is true with the folder still there.
bool removeMovedTree(const QString& path)
{
    struct stat st {};
    if (::lstat(localOpsBytes(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (localOpsRemoveTree(path, st.st_dev, true))
        return true;
    // What is left must be only what a move leaves behind.
    QOvDirIterator it(path, QStringList(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        struct stat left {};
        if (::lstat(localOpsBytes(entry).constData(), &left) != 0)
            return false;
        // A remaining folder is put through the same test in turn. A regular file or a link shows
        // that the removal itself failed, while pipes, sockets and devices are accepted.
        if (S_ISDIR(left.st_mode) ? !removeMovedTree(entry) : (S_ISREG(left.st_mode) || S_ISLNK(left.st_mode)))
            return false;
    }
    return true;
}

bool isIgnoredName(const QString& name)
{
    // Built once, thread-safely, by whichever worker asks first.
    static const QSet<QString> ignored{QStringLiteral(".ds_store"), QStringLiteral("desktop.ini"),
                                       QStringLiteral("ehthumbs.db"), QStringLiteral("ehthumbs_vista.db"),
                                       QStringLiteral("thumbs.db")};
    // The name is lowered before the lookup, so "Thumbs.DB" matches; new entries in the set must
    // be written in lower case.
    return ignored.contains(name.toLower());
}

// Without a source there is nothing to say and the text is empty, even if a target is given.
// Without a target the second half is left out.
QString fromToText(OV::OvFolder* target, OV::OvFolder* source)
{
    if (!source)
        return QString();
    const QString from = QOvFilesSdkUtil::displayNameOf(source);
    if (!target)
        return QObject::tr("From '%1'").arg(from);
    return QObject::tr("From '%1' to '%2'").arg(from, QOvFilesSdkUtil::displayNameOf(target));
}

// A link to a folder is called a file, and so is a path that does not exist.
QString kindWord(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink() ? QObject::tr("folder") : QObject::tr("file");
}

QString shortenedPath(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.size() <= kShortenedPathLimit)
        return native;
    // The first 40 and last 40 characters around an ellipsis, so the start and the file name's end
    // stay readable: 200 characters become 81.
    return native.left(kShortenedPathHalf) + QChar(0x2026) + native.right(kShortenedPathHalf);
}

QString joinStrings(const QSet<QString>& strings)
{
    QStringList list = strings.values();
    // A set has no fixed order; sorting makes equal sets give equal text, so b and a become "a,b".
    list.sort();
    return list.join(QLatin1Char(','));
}

} // namespace QOvLocalFileOps
