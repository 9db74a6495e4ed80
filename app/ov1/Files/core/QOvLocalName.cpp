/*
 * Turns names from the account into names for the local disk, checks paths built from them, and
 * takes execute permission off files. Naming and the check against a root are handed to the sync
 * engine, while joining a folder and a name is done here on the text alone. Both ways of dropping
 * execute bits end in one helper that works on an entry of an already open folder. The variant for
 * a root first asks for the target check and then walks down folder by folder, holding each one
 * open while the next is opened from it.
 */
#include "QOvLocalName.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "OvFolderUtil.h"
#include "QOvStrings.h"

namespace {

// Closes the descriptor it holds when it goes.
class QOvLocalNameFd
{
public:
    explicit QOvLocalNameFd(int fd) : m_fd(fd) {}
    ~QOvLocalNameFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Two holders of one descriptor would each close it, and the second close could hit an
    // unrelated file that had been given the same number meanwhile.
    QOvLocalNameFd(const QOvLocalNameFd&) = delete;
    QOvLocalNameFd& operator=(const QOvLocalNameFd&) = delete;
    int get() const { return m_fd; }
    // Closes the held descriptor before taking the new one, so fd must be a different one: handing
    // in the descriptor already held would leave a closed number here.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// The entry name in the folder open as dir: dropped execute bits when it is
// a regular file. The type is looked at before the open, so no device or
// pipe is ever opened, and again on the descriptor, so an entry swapped in
// between is refused too.
bool localNameDropExecuteAt(int dir, const QByteArray& name, QString* why)
{
    struct stat before {};
    if (::fstatat(dir, name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (why)
            *why = QStringLiteral("not found");
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        if (why)
            *why = S_ISLNK(before.st_mode) ? QStringLiteral("a link") : QStringLiteral("not a regular file");
        return false;
    }
    // O_NONBLOCK keeps the open from waiting if a pipe was swapped in, O_NOFOLLOW makes it fail on
    // a link, and O_NOCTTY keeps a terminal from becoming the process's own.
    const QOvLocalNameFd fd(::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why)
            *why = QStringLiteral("not a regular file");
        return false;
    }
    // Only the three execute bits go: 0755 becomes 0644 and 04755 becomes 04644. A file without
    // them needs no change and counts as success.
    if ((st.st_mode & 0111) && ::fchmod(fd.get(), st.st_mode & 07666) != 0) {
        if (why)
            *why = QStringLiteral("its mode could not be changed");
        return false;
    }
    return true;
}

} // namespace

QString QOvLocalName::fromAccountName(const QString& accountName)
{
    // The wide copy is kept in a variable because the call gets a pointer into it; the length goes
    // along, so a NUL inside the name need not end it.
    const std::wstring units = ovWString(accountName);
    return QOvNewString(OV::OvFolderUtil::getLocalName(units.c_str(), units.size())).toQString();
}

QString QOvLocalName::conflictName(const QString& localName, int number)
{
    if (number == 0)
        return localName;
    return QOvNewString(OV::OvFolderUtil::getConflictName(ovWString(localName).c_str(), nullptr, number))
        .toQString();
}

QString QOvLocalName::childPath(const QString& directory, const QString& localName)
{
    // Names such as "..", "a/b" or one holding NUL are refused before joining, since cleaning the
    // joined path would resolve ".." and hide where it came from.
    if (directory.isEmpty() || localName.isEmpty() || localName == QLatin1String(".") ||
        localName == QLatin1String("..") || localName.contains(QLatin1Char('/')) ||
        localName.contains(QChar(0)))
        return QString();
    const QString base = QDir::cleanPath(QDir(directory).absolutePath());
    const QString child = QDir::cleanPath(base + QLatin1Char('/') + localName);
    // The file system root "/" already ends with the separator; a second one would give "//",
    // which no cleaned child path starts with.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    // For "/d" and "x" the prefix is "/d/" and the child "/d/x": longer than the prefix, with no
    // further "/" after it.
    if (!child.startsWith(prefix) || child.size() <= prefix.size() || child.indexOf(QLatin1Char('/'), prefix.size()) >= 0)
        return QString();
    return child;
}

QString QOvLocalName::checkTarget(const QString& root, const QString& target)
{
    if (root.isEmpty() || target.isEmpty())
        return QStringLiteral("refused target \"%1\": no root or no target").arg(target);
    return QOvNewString(OV::OvFolderUtil::checkLocalTarget(ovWString(root).c_str(), ovWString(target).c_str()))
        .toQString();
}

bool QOvLocalName::dropExecuteBits(const QString& path)
{
    const QFileInfo info(path);
    // Links in the folder part are followed here; only the last name is kept from being one. A
    // path ending in "/" has an empty file name, which is not found and gives false.
    const QOvLocalNameFd dir(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && localNameDropExecuteAt(dir.get(), QFile::encodeName(info.fileName()), nullptr);
}

bool QOvLocalName::dropExecuteBitsBelow(const QString& root, const QString& path, QString* why)
{
    const QString refusal = checkTarget(root, path);
    if (!refusal.isEmpty()) {
        if (why)
            *why = refusal;
        return false;
    }
    // The check above saw the path as root and plain names below it; the
    // walk opens each of them itself, so a folder swapped for a link since
    // then stops the walk instead of leading it elsewhere.
    QString base = QDir::fromNativeSeparators(root);
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // With root "/s/" the base is "/s", so "/s/a/f" is cut after three characters and gives the
    // parts "a" and "f".
    const QStringList parts =
        QDir::fromNativeSeparators(path).mid(base.size() + 1).split(QLatin1Char('/'), Qt::KeepEmptyParts);
    QOvLocalNameFd dir(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        if (why)
            *why = QStringLiteral("refused target \"%1\": its root cannot be opened").arg(path);
        return false;
    }
    // Every part but the last is a folder to step into; a file directly below root needs no step.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir.get(), QFile::encodeName(parts.at(i)).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (why)
                *why = QStringLiteral("refused target \"%1\": no folder \"%2\" on the way").arg(path, parts.at(i));
            return false;
        }
        // The parent may be closed only now, because the child was opened relative to it.
        dir.reset(next);
    }
    QString reason;
    if (parts.isEmpty() || !localNameDropExecuteAt(dir.get(), QFile::encodeName(parts.last()), &reason)) {
        if (why)
            *why = QStringLiteral("refused target \"%1\": %2").arg(path, reason);
        return false;
    }
    return true;
}
