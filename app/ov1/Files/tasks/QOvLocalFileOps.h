#pragma once

#include <functional>

#include <QDir>
#include <QDirIterator>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include "QOvSdkTypedRecord.h"

class QOvFilesSdkUtil;
class QWidget;

namespace OV {
class OvFolder;
class OvFolderModule;
} // namespace OV

// The plug-in's one way of listing a local directory: one level, unsorted.
// Its destructor steps through what is left before it lets go, so a walk
// that stops early never leaves the listing half read.
class QOvDirIterator : public QDirIterator
{
public:
    QOvDirIterator(const QString& path, const QStringList& nameFilters, QDir::Filters filters);
    ~QOvDirIterator();
};

// The Files plug-in's operations on this computer's file system. The lock
// checks, removeDirectoryTree, isIgnoredName and the iterator run on task
// workers and show nothing; the rest run on the GUI thread and show a box
// only where said. Log lines go to uiLogger at level 5.
namespace QOvLocalFileOps {

// One attempt: false when another process holds a lock on the file that
// a write would conflict with. A folder, a link, or an entry that cannot be
// examined counts as free: only a lock says "in use".
bool testLock(bool folder, const QString& path);
// The test, once more after a short pause when it fails; message names the
// item in use.
bool checkFileNotLocked(const QString& path, QString* message);
bool checkFolderNotLocked(const QString& path, QString* message);
// The folder and everything below it, stopping at the first item in use,
// or (false, no message) as soon as cancelled answers true.
bool checkFolderTreeNotLocked(const QString& path, QString* message, const std::function<bool()>& cancelled = {});

// Whether items may be exported (or imported) into target: it must exist,
// may not be the folder an item lies in, nor lie inside a folder among the
// items. A refusal is shown in a warning box.
bool checkTransferDestination(const QStringList& localPaths, const QString& target, bool import, QWidget* parent);

// The records to export into directory, each with the name it is known by.
// Items already in the directory are asked about (Yes, Yes to All, No,
// Cancel); nothing is removed here: the export replaces an item only once
// its new content is complete, and only one whose id is in replaceIds (the
// items the user agreed to replace). Records after a Cancel are dropped;
// the records accepted before it are kept. Names are taken as local names
// by the engine's rule (QOvLocalName), so no name leads out of directory.
QList<QOvSdkTypedRecord> prepareExportNamed(const QList<QPair<QOvSdkTypedRecord, QString>>& records,
                                            const QString& directory, QWidget* parent,
                                            QSet<QString>* replaceIds = nullptr);
// The same with the names read from a files view opened for the records.
QList<QOvSdkTypedRecord> prepareExport(const QList<QOvSdkTypedRecord>& records, const QString& directory,
                                       QOvFilesSdkUtil* util, OV::OvFolderModule* folderModule, QWidget* parent,
                                       QSet<QString>* replaceIds = nullptr);
// The records' local paths, empty when the first has none.
QStringList localPathsOf(const QStringList& ids, QOvFilesSdkUtil* util);

// Puts fresh (a complete new file or folder) in target's place: a folder
// there goes to the desktop Trash, a file is renamed over. A fresh file
// loses any execute bit first. On failure the old item is left as it was
// and message says why.
bool replaceEntry(const QString& fresh, const QString& target, QString* message);

// Opens the file with the desktop's program for it; a ".desktop" entry,
// which would run a command, is shown in its folder instead.
bool openPath(const QString& path, QString* message);
// openPath, showing a failure itself.
bool openLocalFile(const QString& path);
// The folder in the file manager with the items selected (the folder
// alone when there are none); a failure shown in a box.
bool showInFolder(const QStringList& items, const QString& folder);
// The file manager with the items selected; when no file manager answers,
// the folder is opened.
bool selectInFolder(const QString& folder, const QStringList& items, QString* message);
// Whether the path fits the file system's limits (whole path and each name).
bool checkPathLength(const QString& path, QString* message);
// "/" and every mount point: a whole file system, never imported.
bool isDriveRoot(const QString& path);

// Removes a directory and everything in it. A missing directory counts as
// removed. A link met on the way (or given) goes itself, its target never;
// a mount point met below is not entered, so the removal stops with false.
bool removeDirectoryTree(const QString& path);
// After a folder was moved by copying: removes from it everything but
// pipes, sockets and devices (a move never takes those), and the folders
// left holding them. True when nothing else is left.
bool removeMovedTree(const QString& path);
// ".DS_Store", "desktop.ini", "ehthumbs.db", "ehthumbs_vista.db" and
// "Thumbs.db" in any case: never copied or imported.
bool isIgnoredName(const QString& name);

// "From 'source' to 'target'", "From 'source'", or empty without a source.
QString fromToText(OV::OvFolder* target, OV::OvFolder* source);
// "folder" for a directory that is not a link, "file" otherwise.
QString kindWord(const QString& path);
// Native separators; beyond 80 characters the first and last 40 around "…".
QString shortenedPath(const QString& path);
// Sorted, joined with ",".
QString joinStrings(const QSet<QString>& strings);

// The pause before a lock test is repeated (250 ms unless set).
void setLockRetryDelayMs(int ms);

} // namespace QOvLocalFileOps
