/*
 * Decides whether a folder may become a sync folder and words the refusal. A path is normalised,
 * then tested in a fixed order; the first failed test sets the verdict, from which the title and
 * text of the warning box are chosen. Nothing is stored between calls: the caller passes in the
 * protected folders and drive sources each time.
 */
#include "QOvSyncDestination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>

#include "QOvBoxSeam.h"
#include "QOvUiUtil.h"

namespace {

const char* const kDestinationProductName = "Brimwater";

// Works on the text alone: "/data/a/../b/" becomes "/data/b", but symbolic links are not resolved.
// An empty path stays empty, which check relies on.
QString cleanNative(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

bool insideAnyOf(const QString& path, const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && isPathWithin(path, cleanNative(folder)))
            return true;
    }
    return false;
}

} // namespace

namespace QOvSyncDestination {

Verdict check(const QString& path, const QStringList& protectedPaths, const ovplatform::DriveSources& sources)
{
    const QString p = cleanNative(path);
    // A relative path has no drive to test, so it gets the same verdict as a path on an unsuitable
    // drive.
    if (p.isEmpty() || !QDir::isAbsolutePath(p))
        return NotFixedDrive;
    if (!isFixedDrive(p, sources))
        return NotFixedDrive;
    // Comes before the protected folder test, so a mount point inside a system folder is reported
    // as DriveRoot.
    if (ovplatform::isMountPoint(QFile::encodeName(p).toStdString(), sources))
        return DriveRoot;
    QStringList system = windowsPath();
    // "/" itself is a mount point; everything lies inside it.
    system.removeAll(QStringLiteral("/"));
    // Root needs its own comparison because its entry was just taken out of the list.
    if (p == QLatin1String("/") || insideAnyOf(p, system) || insideAnyOf(p, protectedPaths))
        return ProtectedFolder;
    return Accepted;
}

QString refusalTitle(Verdict verdict, const QString& path)
{
    switch (verdict) {
    case Accepted: return QString();
    case DriveRoot: return QObject::tr("Cannot sync %1").arg(path);
    case NotFixedDrive:
    case ProtectedFolder: return QObject::tr("Cannot Sync to Path");
    }
    return QString();
}

QString refusalText(Verdict verdict, const QString& path)
{
    const QString product = QLatin1String(kDestinationProductName);
    switch (verdict) {
    case Accepted: return QString();
    case NotFixedDrive:
        // Both values go into one arg call, so a "%2" within the path itself is not replaced by
        // the product name.
        return QObject::tr("Cannot sync to the specified path (%1)\n\n%2 can only sync to fixed drives on your computer.")
            .arg(path, product);
    case DriveRoot:
        return QObject::tr("You cannot sync '%1' since it may contain important system files.  "
                           "Please choose a subfolder instead.")
            .arg(path);
    case ProtectedFolder:
        return QObject::tr("%2 cannot sync to the specified path (%1) because it is a protected system folder.")
            .arg(path, product);
    }
    return QString();
}

bool confirm(QWidget* parent, const QString& path, const QStringList& protectedPaths,
             const ovplatform::DriveSources& sources)
{
    const Verdict verdict = check(path, protectedPaths, sources);
    if (verdict == Accepted)
        return true;
    QOvBoxSeam::show(QOvBoxSeam::Warning, parent, refusalTitle(verdict, path), refusalText(verdict, path));
    return false;
}

QStringList protectedFolders(const QString& dataDirectory)
{
    // Entries needn't be cleaned here, since insideAnyOf normalises each one before comparing.
    QStringList folders{QDir::toNativeSeparators(QCoreApplication::applicationDirPath())};
    if (!dataDirectory.isEmpty())
        folders << QDir::toNativeSeparators(dataDirectory);
    return folders;
}

} // namespace QOvSyncDestination
