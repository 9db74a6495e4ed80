/*
 * Brings local paths one after another into a destination directory on the task's thread. run()
 * calls transfer() for each source and reads its outcome: done, name taken (wait and try again) or
 * stopped (end the run). A copy goes through copyTaskCopyFile(), copyLink() or the recursive
 * copyFolder(); a move is a rename, and falls back to moveAcross() when the file systems differ.
 * Helpers that give up call fail() with their own text, while vanished, special and still blocked
 * sources are gathered and reported together at the end.
 */
#include "QOvCopyFsFilesBgTask.h"

#include <cerrno>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "QOvLocalFileOps.h"

namespace {

// With 20 attempts there are 19 waits between them, so one blocked name holds the task for about
// 9.5 seconds before the next source gets its turn.
constexpr unsigned long kCopyTaskRetryIntervalMs = 500;

QString copyTaskText(const char* text)
{
    // The texts are looked up under the context "QOvFilesBgTask", not this class's name; under
    // another context the existing translations would not be found.
    return QCoreApplication::translate("QOvFilesBgTask", text);
}

QByteArray copyTaskBytes(const QString& path)
{
    return QFile::encodeName(path);
}

bool copyTaskEntryExists(const QString& path)
{
    // lstat looks at the entry itself, so a link whose target is gone still counts as existing. As
    // a target it occupies the name, and as a source it can still be copied as a link.
    struct stat st {};
    return ::lstat(copyTaskBytes(path).constData(), &st) == 0;
}

bool copyTaskIsFolder(const QString& path)
{
    // A link to a folder gives false here, which keeps transfer() from walking into the linked
    // folder.
    struct stat st {};
    return ::lstat(copyTaskBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A pipe, socket or device: nothing to copy, and reading one could wait
// for ever.
bool copyTaskIsSpecial(const QString& path)
{
    struct stat st {};
    return ::lstat(copyTaskBytes(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) &&
           !S_ISLNK(st.st_mode);
}

// The regular file's content and mode under target, which must be free;
// never read through a link, never waiting on a pipe.
bool copyTaskCopyFile(const QString& source, const QString& target)
{
    ovplatform::DeclaredChanges declared;
    return ovplatform::copyFile(copyTaskBytes(source).toStdString(), copyTaskBytes(target).toStdString(), declared);
}

bool copyTaskCanEnter(const QString& path)
{
    // Listing a folder needs read permission and reaching its entries needs execute permission, so
    // both are asked for.
    return ::access(copyTaskBytes(path).constData(), R_OK | X_OK) == 0;
}

} // namespace

QOvCopyFsFilesBgTask::QOvCopyFsFilesBgTask(const QStringList& sourcePaths, const QString& destination, bool move,
                                           QOvFilesTaskManager* taskManager, const QString& title,
                                           const QString& errorTitle)
    : QOvFilesBgTask(taskManager, QStringLiteral("QOvCopyFsFilesBgTask"), title, errorTitle),
      m_sources(sourcePaths),
      m_destination(destination),
      m_move(move)
{
}

void QOvCopyFsFilesBgTask::run()
{
    const QDir destination(m_destination);
    if (!destination.exists()) {
        fail(copyTaskText("Could not find directory: %1").arg(m_destination));
        finish();
        return;
    }
    // The total has to match the steps taken later. A move counts one step for each source, so
    // copyFolder() leaves the bar alone during a move; a copy also steps for the entries inside
    // folders.
    setProgressTotal(m_move ? m_sources.size() : countLocalItems(m_sources));
    QStringList vanished;
    QStringList taken;
    for (const QString& source : m_sources) {
        if (source.isEmpty())
            continue;
        const QString name = QFileInfo(source).fileName();
        const QString target = destination.absoluteFilePath(name);
        incrementProgress();
        // Starting as NameTaken lets the loop begin, and the same value after the last attempt
        // means that the name never came free.
        Outcome outcome = NameTaken;
        for (int attempt = 0; attempt < kNameAttempts && outcome == NameTaken; ++attempt) {
            if (attempt > 0) {
                if (m_retryWait)
                    m_retryWait();
                else
                    QThread::msleep(kCopyTaskRetryIntervalMs);
            }
            // Asked after the wait and before the transfer, so a cancel that arrives while the
            // task sleeps takes effect before anything more is written. Sources already brought
            // over stay in the destination.
            if (checkCancelled()) {
                finish();
                return;
            }
            // Tested on each attempt, since the source can disappear while the task waits for the
            // name. Done here only means that this source needs no more attempts; the list it was
            // put in makes the task fail at the end.
            if (!copyTaskEntryExists(source)) {
                vanished << source;
                outcome = Done;
                break;
            }
            if (copyTaskIsSpecial(source)) {
                m_skipped << source;
                outcome = Done;
                break;
            }
            outcome = transfer(source, target);
        }
        // Stopped means that a reason was already given to fail() or that a cancel was seen, so
        // the remaining sources are not tried.
        if (outcome == Stopped) {
            finish();
            return;
        }
        if (outcome == NameTaken)
            taken << source;
    }
    // What could not be brought over is named, after the rest went.
    QStringList reasons;
    for (const QString& source : std::as_const(vanished))
        reasons << copyTaskText("Could not find '%1'; it was not copied.").arg(source);
    // The list also holds entries that copyFolder() met deep inside a source folder, not just
    // sources named by the caller.
    for (const QString& source : std::as_const(m_skipped))
        reasons << copyTaskText("'%1' is a pipe, socket or device; it was not copied.").arg(source);
    for (const QString& source : std::as_const(taken)) {
        reasons << copyTaskText("Could not copy '%1' to '%2': that name is still taken.")
                       .arg(source, destination.absoluteFilePath(QFileInfo(source).fileName()));
    }
    if (!reasons.isEmpty())
        fail(reasons.join(QLatin1Char('\n')));
    finish();
}

QOvCopyFsFilesBgTask::Outcome QOvCopyFsFilesBgTask::transfer(const QString& source, const QString& target)
{
    // This test is what makes an occupied folder name retryable: without it copyFolder() would
    // fail in mkdir and stop the whole run.
    if (copyTaskEntryExists(target))
        return NameTaken;
    const bool folder = copyTaskIsFolder(source);
    const QFileInfo info(source);
    if (m_move) {
        // A rename that never replaces: a name taken since the test above
        // is tried again, never written over.
        if (ovplatform::moveFile(copyTaskBytes(source).toStdString(), copyTaskBytes(target).toStdString(), 0))
            return Done;
        const uint32_t error = ovplatform::getLastError();
        if (error == ovplatform::kErrAlreadyExists)
            return NameTaken;
        // A rename cannot cross file systems, so this error selects the copy and delete path
        // instead of counting as a failure.
        if (error == ovplatform::kErrNotSameDevice)
            return moveAcross(source, target, folder) ? Done : Stopped;
        if (folder)
            fail(copyTaskText("Could not move folder '%1' to '%2'").arg(info.fileName(), target));
        else
            fail(copyTaskText("Could not move file '%1' to '%2'").arg(source, target));
        return Stopped;
    }
    if (folder)
        return copyFolder(info.absolutePath(), info.fileName(), m_destination) ? Done : Stopped;
    // Counts as done without a word to the user. Moves have returned above, so this skips names
    // for copies only.
    if (QOvLocalFileOps::isIgnoredName(info.fileName()))
        return Done;
    if (info.isSymLink() ? copyLink(source, target) : copyTaskCopyFile(source, target))
        return Done;
    // The platform error is read only after copyFile() failed, because copyLink() works through
    // plain POSIX calls. A name taken since the test at the top then leads to another attempt.
    if (!info.isSymLink() && ovplatform::getLastError() == ovplatform::kErrAlreadyExists)
        return NameTaken;
    fail(copyTaskText("Could not copy file '%1' to '%2'").arg(source, target));
    return Stopped;
}

bool QOvCopyFsFilesBgTask::moveAcross(const QString& source, const QString& target, bool folder)
{
    // Another file system: the source goes only once a complete copy of it
    // stands in the destination.
    const QFileInfo info(source);
    bool copied = false;
    if (folder) {
        // The order matters: sameTree() runs only after a full copy, and nothing of the source is
        // deleted unless both succeed.
        copied = copyFolder(info.absolutePath(), info.fileName(), m_destination) && sameTree(source, target);
    } else {
        // The size comparison belongs to the regular file branch alone, since && binds tighter
        // than the conditional. For a link, info.size() would describe the file it points to.
        copied = info.isSymLink() ? copyLink(source, target)
                                  : copyTaskCopyFile(source, target) && QFileInfo(target).size() == info.size();
    }
    // Only what was brought over goes: a pipe, socket or device stays, with
    // the folders holding it.
    const bool removed = copied && (folder ? QOvLocalFileOps::removeMovedTree(source)
                                           : ::unlink(copyTaskBytes(source).constData()) == 0);
    // Below this point the move has failed. If the copy was complete and only the deletion failed,
    // the copy is kept, because part of the source may already be gone.
    if (removed)
        return true;
    // An incomplete copy (the name was free before it) goes again, so the
    // source stays the one whole item.
    if (!copied && copyTaskEntryExists(target)) {
        // A link to a folder is not a folder for copyTaskIsFolder(), so it is unlinked and the
        // tree it points to is left alone.
        if (copyTaskIsFolder(target))
            QOvLocalFileOps::removeDirectoryTree(target);
        else
            ::unlink(copyTaskBytes(target).constData());
    }
    // A failure of the copy left its own reason.
    if (copied || statusSnapshot().errorText.isEmpty()) {
        fail(folder ? copyTaskText("Could not move folder '%1' to '%2'").arg(info.fileName(), target)
                    : copyTaskText("Could not move file '%1' to '%2'").arg(source, target));
    }
    return false;
}

bool QOvCopyFsFilesBgTask::copyLink(const QString& source, const QString& target)
{
    // The link itself, with its own target text: a linked folder is never
    // followed, and a relative link keeps pointing where it did.
    QByteArray linkText(4096, '\0');
    const ssize_t length = ::readlink(copyTaskBytes(source).constData(), linkText.data(), linkText.size());
    // readlink cuts a long text without an error, so a result that fills the buffer may be
    // incomplete. A text of 4095 bytes is accepted, one that returns 4096 is refused.
    if (length < 0 || length >= linkText.size())
        return false;
    linkText.truncate(static_cast<int>(length));
    return ::symlink(linkText.constData(), copyTaskBytes(target).constData()) == 0;
}

bool QOvCopyFsFilesBgTask::copyFolder(const QString& sourceParent, const QString& name, const QString& destination)
{
    QDir target(destination);
    const QString targetPath = target.absoluteFilePath(name);
    // mkdir also fails when the name exists, so a folder is never merged into one that was already
    // there.
    if (!target.mkdir(name)) {
        fail(copyTaskText("Could not create directory '%1'").arg(targetPath));
        return false;
    }
    const QString sourcePath = QDir(sourceParent).absoluteFilePath(name);
    // Checked before the listing starts, so that a folder that cannot be read ends in a failure
    // and does not pass for an empty one. After a move that mistake would cost the source.
    for (const QString& folder : {targetPath, sourcePath}) {
        if (!copyTaskCanEnter(folder)) {
            fail(copyTaskText("Could not navigate to directory '%1'").arg(folder));
            return false;
        }
    }
    // Hidden and System bring in dot files, broken links and special files, which Qt's filters
    // otherwise leave out. The listing covers one level; deeper levels come from the recursion
    // below.
    QOvDirIterator it(sourcePath, QStringList(), QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (checkCancelled())
            return false;
        if (!m_move)
            incrementProgress();
        const QFileInfo info = it.fileInfo();
        const QString entryTarget = QDir(targetPath).absoluteFilePath(info.fileName());
        // Links have to be tested first, because isDir() follows them and a linked folder would
        // otherwise be walked like a real one.
        if (info.isSymLink()) {
            if (!copyLink(entry, entryTarget)) {
                fail(copyTaskText("Could not copy file '%1' to '%2'").arg(entry, entryTarget));
                return false;
            }
        } else if (info.isDir()) {
            if (!copyFolder(sourcePath, info.fileName(), targetPath))
                return false;
        } else if (copyTaskIsSpecial(entry)) {
            // Not a failure of the folder: the walk goes on, and run() names the entry in the
            // final text.
            m_skipped << entry;
        } else if (info.exists() && (m_move || !QOvLocalFileOps::isIgnoredName(info.fileName()))) {
            // A move keeps every file: the names an import leaves out go
            // along with their folder, as a rename would take them.
            if (!copyTaskCopyFile(entry, entryTarget)) {
                fail(copyTaskText("Could not copy file '%1' to '%2'").arg(entry, entryTarget));
                return false;
            }
        }
    }
    return true;
}

bool QOvCopyFsFilesBgTask::sameTree(const QString& source, const QString& copy)
{
    // Walks the source and looks up each entry in the copy, so entries found only in the copy go
    // unnoticed. Kinds and sizes are compared, not contents: a source file of 10 bytes with a
    // counterpart of 8 makes the result false.
    QOvDirIterator it(source, QStringList(), QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        const QString counterpart = QDir(copy).absoluteFilePath(info.fileName());
        if (info.isSymLink()) {
            if (!QFileInfo(counterpart).isSymLink())
                return false;
        } else if (info.isDir()) {
            if (!sameTree(entry, counterpart))
                return false;
        } else if (copyTaskIsSpecial(entry)) {
            // copyFolder() leaves these out, so their absence from the copy must not count as a
            // difference.
            continue;
        } else if (m_move || !QOvLocalFileOps::isIgnoredName(info.fileName())) {
            // The condition above mirrors the one in copyFolder(); if the two drift apart, a file
            // left out on purpose would make a good copy look incomplete.
            const QFileInfo copied(counterpart);
            if (!copied.isFile() || copied.size() != info.size())
                return false;
        }
    }
    return true;
}
