/*
 * Chooses the details list's menu entries from a snapshot of its state and maps the high priority
 * check mark to upload priorities and back. The deleted case is decided first, then a selection,
 * then the empty list. Nothing is stored, so the same state gives the same menu.
 */
#include "QOvFilesContextMenus.h"

#include <QStringList>

namespace {

// The first is both the threshold and the value set on checking: priority 5 shows unchecked, 6 and
// 7 checked. The normal value must stay below it, or unchecking would still show as checked.
constexpr int kHighUploadPriority = 6;
constexpr int kNormalUploadPriority = 4;

} // namespace

QList<QOvFilesContextMenus::Entry> QOvFilesContextMenus::detailsMenu(const QOvDetailsListState& state)
{
    // Deleted rows can only be restored, moved, deleted for good or saved.
    if (state.inDeletedFiles || state.deletedSelected) {
        if (!state.anySelected)
            return {};
        QList<Entry> entries;
        // Inside Deleted Files a selection without a deleted row gets the same menu but no
        // Restore.
        if (state.deletedSelected)
            entries << Restore;
        entries << Cut << Copy << Bar << Delete << DeletePermanently << Bar << ExportSaveAs;
        return entries;
    }
    if (state.anySelected) {
        QList<Entry> entries{ShowInFileManager, SendFile, Versions, ViewOnline, Bar, NewFolder, EditSyncFolders,
                             Bar, Cut, Copy, DetailsPaste, Bar, Delete, DeletePermanently, Rename, Bar,
                             ExportSaveAs};
        // The state's file and server flags speak of some selected row; together with oneSelected
        // they all describe the same one.
        if (state.oneSelected && state.fileSelected && state.notOnServerSelected && state.firstSelectedIsLocal)
            entries << HighPriorityUpload;
        return entries;
    }
    // With nothing selected the menu acts on the current folder and offers the shell's Paste
    // instead of the list's own.
    return {ShowInFileManager, NewFolder, EditSyncFolders, Bar, ShellPaste};
}

bool QOvFilesContextMenus::isHighPriority(int uploadPriority)
{
    return uploadPriority >= kHighUploadPriority;
}

int QOvFilesContextMenus::uploadPriorityFor(bool highPriority)
{
    return highPriority ? kHighUploadPriority : kNormalUploadPriority;
}

QString QOvFilesContextMenus::entryName(Entry entry)
{
    // There is no default case, so a compiler can warn when a new entry lacks a name; a value
    // outside the enum falls through to the empty string.
    switch (entry) {
    case Bar: return QStringLiteral("|");
    case Restore: return QStringLiteral("Restore");
    case ShowInFileManager: return QStringLiteral("Show in File Manager");
    case SendFile: return QStringLiteral("Send File");
    case Versions: return QStringLiteral("Versions");
    case ViewOnline: return QStringLiteral("View in Online File Manager");
    case NewFolder: return QStringLiteral("New Folder");
    case EditSyncFolders: return QStringLiteral("Add/Edit Sync Folders");
    case Cut: return QStringLiteral("Cut");
    case Copy: return QStringLiteral("Copy");
    case DetailsPaste: return QStringLiteral("Paste Here");
    case ShellPaste: return QStringLiteral("Paste");
    case Delete: return QStringLiteral("Delete");
    case DeletePermanently: return QStringLiteral("Delete Permanently");
    case Rename: return QStringLiteral("Rename");
    case ExportSaveAs: return QStringLiteral("Export/Save As");
    case HighPriorityUpload: return QStringLiteral("High Priority Upload");
    }
    return QString();
}

QString QOvFilesContextMenus::describe(const QList<Entry>& entries)
{
    QStringList names;
    for (Entry entry : entries)
        names << entryName(entry);
    return names.join(QLatin1Char(','));
}
