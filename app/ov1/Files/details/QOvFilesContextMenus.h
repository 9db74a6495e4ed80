// Which entries the details list's context menu holds, by case: the menu is
// described as a list of entries first, and the list's owner turns each
// entry into the action that stands for it (an entry with no action yet is
// left out). Plain functions; GUI thread.
#pragma once

#include <QList>
#include <QString>

// What the details list's menu and drop rules read of the moment: the
// current tree item and the list's selection.
struct QOvDetailsListState {
    bool anySelected = false;
    bool oneSelected = false;
    // Some selected row is a file, a deleted row, not yet on the server.
    bool fileSelected = false;
    bool deletedSelected = false;
    bool notOnServerSelected = false;
    // The current item is a computer; the current folder is Deleted Files
    // or lies under it.
    bool computerItemCurrent = false;
    bool inDeletedFiles = false;
    // The first selected row has a local copy; its upload priority.
    bool firstSelectedIsLocal = false;
    int firstSelectedPriority = 0;
};

class QOvFilesContextMenus
{
public:
    enum Entry {
        Bar,
        Restore,
        ShowInFileManager,
        SendFile,
        Versions,
        ViewOnline,
        NewFolder,
        EditSyncFolders,
        Cut,
        Copy,
        // The list's own Paste (into the current folder) and the shell's.
        DetailsPaste,
        ShellPaste,
        Delete,
        DeletePermanently,
        Rename,
        ExportSaveAs,
        HighPriorityUpload,
    };

    // The details list's menu for the state (High Priority Upload only for
    // one file with a local copy not yet on the server). Empty: no menu.
    static QList<Entry> detailsMenu(const QOvDetailsListState& state);
    // High Priority Upload shows checked from this upload priority on.
    static bool isHighPriority(int uploadPriority);
    // The priority a file gets when High Priority Upload is checked or not.
    static int uploadPriorityFor(bool highPriority);

    // For log lines and tests: "Restore", "Cut" ... and "|" for a bar.
    static QString entryName(Entry entry);
    static QString describe(const QList<Entry>& entries);
};
