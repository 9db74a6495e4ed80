/*
 * Gathers the free functions the UI uses to format sizes and text, compare paths, judge drives,
 * find user folders, manage login start and describe records. Paths go to the ovplatform functions
 * as UTF-8 std::string and their results come back as QString. The folder types 3 to 10 run
 * through three parallel switches for name, path and icon, so a new type has to be added to all
 * three. The drive checks log the reasons for exclusions through the shared uiLogger, and wide
 * text passes through the QOvStrings conversions.
 */
#include "QOvUiUtil.h"

#include <algorithm>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QUrl>
#include <QWidget>

#include "OvExportedFolder.h"
#include "OvExportedRecord.h"
#include "OvPlatformAutostart.h"
#include "OvPlatformKnownFolders.h"
#include "OvWorkspaceMappingIterator.h"
#include "QOvLoggerInterface.h"
#include "QOvStrings.h"

// May stay null: uiLog then drops its lines, and the functions here return the same results.
QOvLoggerInterface* uiLogger = nullptr;

namespace {

const char* const kAutostartFile = "Brimwater.desktop";
const char* const kAutostartName = "Brimwater";
// Where the knowledge-base pages live.
const char* const kSupportHost = "support.brimwater.com";

// Explicitly UTF-8, so the bytes do not depend on the locale; knownFolder converts back with
// fromStdString, which also reads UTF-8.
std::string toUtf8Path(const QString& path)
{
    return path.toUtf8().toStdString();
}

QString knownFolder(ovplatform::KnownFolder folder)
{
    return QString::fromStdString(ovplatform::knownFolderPath(folder));
}

// Writes a line when the logger's level reaches the line's.
void uiLog(int level, const QString& text)
{
    if (uiLogger && uiLogger->logLevel() >= level)
        uiLogger->log(level, text);
}

} // namespace

// Uses 1024-based units. Only gigabytes keep a decimal: 1610612736 bytes shift to 1536 MB, and
// 1536 / 1024 prints as "1.5 GB". MB and KB are cut down by the shift, so 1572864 bytes show as "1
// MB".
QString formatSize(qint64 bytes)
{
    const quint64 b = static_cast<quint64>(bytes);
    if (b >= (quint64(1) << 30))
        return QObject::tr("%1 GB").arg(QString::number(static_cast<double>(b >> 20) / 1024.0, 'f', 1));
    if (b >= (quint64(1) << 20))
        return QObject::tr("%1 MB").arg(b >> 20);
    if (b >= 1024)
        return QObject::tr("%1 KB").arg(b >> 10);
    // Sizes from 1 to 1023 bytes would shift to 0, so they are shown as 1 KB; only an empty size
    // reads 0 KB.
    return b > 0 ? QObject::tr("1 KB") : QObject::tr("0 KB");
}

// Zero takes the plural form, as only a count of exactly 1 selects the first text.
QString chooseText(int count, const QString& one, const QString& other)
{
    return count == 1 ? one : other;
}

// Measures with the widget's own font, so width is in that widget's pixels. Without a widget there
// is nothing to measure with and the text comes back whole.
QString elidedText(const QString& text, QWidget* widget, int width, Qt::TextElideMode mode)
{
    if (!widget)
        return text;
    const QFontMetrics metrics = widget->fontMetrics();
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, mode, width);
}

// A null widget gives false, because qobject_cast passes null through.
bool isMenuFocus(const QWidget* widget)
{
    return qobject_cast<const QMenu*>(widget) || qobject_cast<const QMenuBar*>(widget);
}

void refreshLabelText(QLabel* label)
{
    if (!label)
        return;
    const QString text = label->text();
    // QLabel ignores a text equal to its current one, so it is emptied first to make the second
    // call take effect.
    label->setText(QString());
    label->setText(text);
}

QString fileNameFromPath(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString directoryName(const QString& path)
{
    return QDir(path).dirName();
}

QString toNativeSeparators(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Returns the path unchanged; callers can apply it to any path.
QString stripVolumesPrefix(const QString& path)
{
    return path;
}

// A mount point plays the part of a drive root here, so the answer depends on what is mounted, not
// on the path's spelling.
bool isNotDriveRoot(const QString& path)
{
    return !ovplatform::isMountPoint(toUtf8Path(path));
}

// Compares text only, case-sensitively, without resolving links or "..", so both paths need the
// same normal form. A path counts as within itself.
bool isPathWithin(const QString& path, const QString& base)
{
    if (path.size() < base.size() || !path.startsWith(base, Qt::CaseSensitive))
        return false;
    if (path.size() == base.size())
        return true;
    const QChar separator = QDir::separator();
    // The prefix must end at a separator: "/a/b" is within "/a", but "/ab" is not. A base that
    // already ends in one, such as "/", needs no further separator, and an empty base holds every
    // path.
    return path.at(base.size()) == separator || base.isEmpty() || base.endsWith(separator);
}

// Returns 1 for equal paths, 2 when a lies below b, 3 when b lies below a, and 0 when neither
// holds the other. Equal paths pass the first test too, so their sizes tell 1 from 2.
int comparePaths(const QString& a, const QString& b)
{
    if (isPathWithin(a, b))
        return a.size() == b.size() ? 1 : 2;
    if (isPathWithin(b, a))
        return 3;
    return 0;
}

bool isFixedDrive(const QString& path, const ovplatform::DriveSources& sources)
{
    switch (ovplatform::fixedDriveVerdict(toUtf8Path(path), sources)) {
    case ovplatform::FixedDriveVerdict::kFixed:
        return true;
    case ovplatform::FixedDriveVerdict::kNotFixed:
        uiLog(6, QStringLiteral("'%1' excluded: Not a fixed drive").arg(path));
        return false;
    // Excluded without a log line, unlike the two other refusals.
    case ovplatform::FixedDriveVerdict::kRemovableAtRoot:
        return false;
    case ovplatform::FixedDriveVerdict::kUnreadableAtRoot:
        uiLog(5, QStringLiteral("'%1' excluded: getDiskBusType failed: its disk is not in sysfs").arg(path));
        return false;
    }
    // Reached only for a verdict that matches no case above; it counts as not fixed.
    return false;
}

// Gives -1 when the mount or its disk cannot be determined, 7 for a removable disk, and 0 for an
// internal disk or a mount without a device. Test for -1 before treating the result as a type.
int getDiskBusType(const QString& mountPoint, const ovplatform::DriveSources& sources)
{
    ovplatform::MountEntry mount;
    if (!ovplatform::mountHolding(toUtf8Path(mountPoint), mount, sources)) {
        uiLog(5, QStringLiteral("'%1' excluded: getDiskBusType failed: no mount holds it").arg(mountPoint));
        return -1;
    }
    switch (ovplatform::diskAttachment(mount, sources)) {
    case ovplatform::DiskAttachment::kUnreadable:
        uiLog(5, QStringLiteral("'%1' excluded: getDiskBusType failed: its disk is not in sysfs").arg(mountPoint));
        return -1;
    case ovplatform::DiskAttachment::kRemovable:
        return 7;
    case ovplatform::DiskAttachment::kNoDevice:
    case ovplatform::DiskAttachment::kInternal:
        break;
    }
    return 0;
}

QString desktopPath()
{
    return knownFolder(ovplatform::KnownFolder::kDesktop);
}

QString documentsPath()
{
    return knownFolder(ovplatform::KnownFolder::kDocuments);
}

QString picturesPath()
{
    return knownFolder(ovplatform::KnownFolder::kPictures);
}

QString musicPath()
{
    return knownFolder(ovplatform::KnownFolder::kMusic);
}

QString videosPath()
{
    return knownFolder(ovplatform::KnownFolder::kVideos);
}

QStringList windowsPath()
{
    QStringList folders;
    for (const std::string& folder : ovplatform::systemFolders())
        folders << QString::fromStdString(folder);
    return folders;
}

QString systemDrive()
{
    return QStringLiteral("/");
}

// Types 3, 4 and 10 have no fixed name and show the caller's defaultName; an unknown type gives a
// null string.
QString knownFolderName(int type, const QString& defaultName)
{
    switch (type) {
    case 3:
    case 4:
    case 10: return defaultName;
    case 5: return QObject::tr("Desktop");
    case 6: return QObject::tr("Videos");
    case 7: return QObject::tr("Music");
    case 8: return QObject::tr("Pictures");
    case 9: return QObject::tr("Documents");
    default: return QString();
    }
}

// Only types 3 and 4 use name: with documents at /home/u/Documents and name "Box", type 3 gives
// /home/u/Documents/Box. The other known types return the user's folder itself.
QString knownFolderPath(int type, const QString& name)
{
    // A folder of ours goes below the user's folder, never at the top of
    // the file system when the user has no such folder.
    const auto below = [&name](const QString& parent) {
        return parent.isEmpty() ? QString() : parent + QDir::separator() + name;
    };
    switch (type) {
    case 3: return below(documentsPath());
    case 4: return below(picturesPath());
    case 5: return desktopPath();
    case 6: return videosPath();
    case 7: return musicPath();
    case 8: return picturesPath();
    case 9: return documentsPath();
    case 10: return QDir::homePath();
    default: return QString();
    }
}

QIcon knownFolderIcon(int type)
{
    switch (type) {
    case 3: return QIcon(QStringLiteral(":/images/carrystash.png"));
    case 4:
    case 8: return QIcon(QStringLiteral(":/images/folder_sm_pictures.png"));
    case 5: return QIcon(QStringLiteral(":/images/folder_sm_desktop.png"));
    case 6: return QIcon(QStringLiteral(":/images/folder_sm_videos.png"));
    case 7: return QIcon(QStringLiteral(":/images/folder_sm_music.png"));
    case 9: return QIcon(QStringLiteral(":/images/folder_sm_documents.png"));
    case 10: return QIcon(QStringLiteral(":/images/folder_sm_home.png"));
    default: return QIcon();
    }
}

// Records the path of the running executable, so the entry has to be written again if the program
// moves.
bool writeRunAtLogin()
{
    return ovplatform::writeAutostartEntry(kAutostartFile, kAutostartName,
                                           toUtf8Path(QCoreApplication::applicationFilePath()), "-startInTray");
}

// Writing, removing and testing all use kAutostartFile; a different name in one of them would
// leave the entry behind or unseen.
bool setRunAtLogin(bool on)
{
    return on ? writeRunAtLogin() : ovplatform::removeAutostartEntry(kAutostartFile);
}

bool isRunAtLogin()
{
    return ovplatform::autostartEntryExists(kAutostartFile);
}

bool readThrottleSetting()
{
    QSettings settings;
    // Throttling counts as on until a value has been stored. The key must match the one in
    // writeThrottleSetting.
    return settings.value(QStringLiteral("Connection/Throttle"), true).toBool();
}

void writeThrottleSetting(bool on)
{
    QSettings settings;
    settings.setValue(QStringLiteral("Connection/Throttle"), on);
}

QString priorityName(int flag)
{
    return flag == 1 ? QObject::tr("High") : QObject::tr("Normal");
}

// Priorities above 5 read as High, so 5 itself is still Normal.
QString priorityText(int priority)
{
    return priorityName(priority > 5 ? 1 : 0);
}

// Capacity counts wchar_t elements including the terminator: "abc" needs 4. On false the buffer is
// left untouched.
bool copyToWideBuffer(const QString& text, wchar_t* buffer, int capacity)
{
    if (!buffer || capacity < text.size() + 1)
        return false;
    // ovWString yields one element per QString unit, which is why the size check above also holds
    // for the wide copy.
    const std::wstring wide = ovWString(text);
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = L'\0';
    return true;
}

QString fromWideString(const wchar_t* text)
{
    return ovQString(text);
}

// A slash at position 0 does not split: "/docs" comes back whole, while "/docs/a.txt" gives
// "a.txt".
QString lastPathSegment(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? path : path.mid(slash + 1);
}

QString formatRecordPair(const QString& a, const QString& b)
{
    // The two-argument arg replaces both places in one pass, so a "%2" inside the first text is
    // not filled in by mistake.
    return QStringLiteral("('%1','%2')").arg(a, b);
}

QString recordPath(OV::OvRecord* record)
{
    return record ? fromWideString(record->getPath()) : QString();
}

QString recordDisplayName(OV::OvRecord* record)
{
    return record ? fromWideString(record->getDisplayName()) : QString();
}

// For the path "/docs/a.txt" and display name "A" this gives ('a.txt','A').
QString recordDebugString(OV::OvRecord* record)
{
    if (!record)
        return QStringLiteral("(null)");
    return formatRecordPair(lastPathSegment(recordPath(record)), recordDisplayName(record));
}

QStringList folderWorkspaceMappings(OV::OvFolder* folder)
{
    QStringList ids;
    if (!folder)
        return ids;
    // The iterator is owned here and deleted on return. next() has to succeed before each read,
    // and a null iterator gives an empty list.
    std::unique_ptr<OV::OvWorkspaceMappingIterator> mappings(folder->getWorkspaceMappings());
    while (mappings && mappings->next())
        ids.append(fromWideString(mappings->getWorkspaceId()));
    return ids;
}

QDir appDir()
{
    return QDir(QCoreApplication::applicationDirPath());
}

QDir pluginsDir()
{
    QDir dir = appDir();
    // cd fails when the directory does not exist, and the application's own directory is used
    // instead.
    if (!dir.cd(QStringLiteral("plugins")))
        return appDir();
    return dir;
}

void openSupportPage()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://") + QLatin1String(kSupportHost) +
                                   QStringLiteral("/ics/support/default.asp?deptID=4579&task=knowledge&folderID=43")));
}
