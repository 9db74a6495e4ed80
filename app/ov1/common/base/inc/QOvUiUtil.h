#pragma once

#include <QDir>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <Qt>

#include "OvPlatformDrives.h"

class QLabel;
class QOvLoggerInterface;
class QWidget;

namespace OV {
class OvFolder;
class OvRecord;
} // namespace OV

// Free functions the windows of the shell and of the plug-ins share: size
// and path texts, the tests that decide whether a local folder may be
// offered for syncing, the user's known folders, start at login, the
// network-limit setting, priority names and wide-text buffers. GUI thread
// unless a caller says otherwise; nothing here keeps state but uiLogger.

// Where these functions log; null (nothing logged) until the shell or the
// plug-in sets it. Not owned.
extern QOvLoggerInterface* uiLogger;

// "0 KB", "1 KB" (1 to 1023 bytes), "N KB", "N MB" (truncated) or "N.N GB";
// a negative count reads as a huge unsigned one and gives a GB text.
QString formatSize(qint64 bytes);
QString chooseText(int count, const QString& one, const QString& other);
// The text, elided in the widget's font to width when it does not fit.
QString elidedText(const QString& text, QWidget* widget, int width, Qt::TextElideMode mode);
// Whether the widget is a menu or the menu bar. Focus there is passing (a
// menu open, or the bar after Escape closed one): the rules that follow the
// focus keep what the last real focus decided.
bool isMenuFocus(const QWidget* widget);
// Sets the label's text to empty and back, so that it lays the text out anew.
void refreshLabelText(QLabel* label);
QString fileNameFromPath(const QString& path);
QString directoryName(const QString& path);
QString toNativeSeparators(const QString& path);
// No volume prefix exists on this system: the path itself.
QString stripVolumesPrefix(const QString& path);
// False for a mount point: a whole device's file system may hold another
// system's files, so callers ask for a folder below it instead.
bool isNotDriveRoot(const QString& path);
// True when path is base or lies below it. File names differ by case here,
// so the comparison keeps case.
bool isPathWithin(const QString& path, const QString& base);
// 1 the same path, 2 a lies within b, 3 b lies within a, 0 neither.
int comparePaths(const QString& a, const QString& b);
// Whether the folder may be offered for syncing: on a disk file system of
// this computer, and not the mount point of a removable or USB disk.
bool isFixedDrive(const QString& path, const ovplatform::DriveSources& sources = ovplatform::DriveSources());
// How the disk under the mount point is attached: -1 it cannot be read (the
// drive test refuses it), 7 removable or USB, 0 otherwise.
int getDiskBusType(const QString& mountPoint, const ovplatform::DriveSources& sources = ovplatform::DriveSources());

// The user's folders, empty when the user has none of that kind.
QString desktopPath();
QString documentsPath();
QString picturesPath();
QString musicPath();
QString videosPath();
// The system's own folders, never offered for syncing ("/", "/usr", ...).
QStringList windowsPath();
QString systemDrive();
// By known-folder type: 3 to 9 as the core numbers folders, 10 the home
// folder; other types give empty texts and an empty icon.
QString knownFolderName(int type, const QString& defaultName);
QString knownFolderPath(int type, const QString& name);
QIcon knownFolderIcon(int type);

// Start at login: an autostart entry that runs this program with
// "-startInTray". writeRunAtLogin always writes it; setRunAtLogin writes or
// removes it; isRunAtLogin tells whether it exists.
bool writeRunAtLogin();
bool setRunAtLogin(bool on);
bool isRunAtLogin();

// The application's "Connection/Throttle" setting, true when unset.
bool readThrottleSetting();
void writeThrottleSetting(bool on);

QString priorityName(int flag);
QString priorityText(int priority);

// Copies the text with its terminating NUL; false (buffer untouched) when
// the buffer is null or holds fewer than length + 1 units.
bool copyToWideBuffer(const QString& text, wchar_t* buffer, int capacity);
// The text up to the NUL; empty for null.
QString fromWideString(const wchar_t* text);

// The text after the last "/"; the whole path when that "/" is its first
// character or there is none.
QString lastPathSegment(const QString& path);
QString formatRecordPair(const QString& a, const QString& b);
// A core record's path and display name; empty for null.
QString recordPath(OV::OvRecord* record);
QString recordDisplayName(OV::OvRecord* record);
// "('<last path segment>','<display name>')" for log lines; "(null)".
QString recordDebugString(OV::OvRecord* record);
// The ids of the workspaces the folder is mapped to, in the core's order;
// empty for a folder without mappings (or null).
QStringList folderWorkspaceMappings(OV::OvFolder* folder);

// The shell program's folder, and its "plugins" folder (the program's own
// folder when there is none).
QDir appDir();
QDir pluginsDir();

// Opens the support site's knowledge-base page in the desktop browser.
void openSupportPage();
