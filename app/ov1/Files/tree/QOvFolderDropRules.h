// What a drop on the folder tree does: the action proposed for a drag from
// one folder row to another, and whether records may be dropped on a folder
// at all. Plain functions over the internal tree, so that the tree widget's
// drag handlers, the details list and the paste command ask the same rules.
#pragma once

#include <QList>
#include <QString>
#include <Qt>

class QOvInternalTreeFolder;
class QOvInternalTreeWorkspace;

// One end of a drag inside the tree: a folder row.
struct QOvDropEnd {
    // Null when the row is no folder row with an internal folder.
    QOvInternalTreeFolder* folder = nullptr;
    // The computer the row is shown under; null for the special folders.
    QOvInternalTreeWorkspace* computer = nullptr;
    // The row is Deleted Files or lies below it.
    bool inDeletedFiles = false;
};

// One record being dragged, as the drag's data names it.
struct QOvDraggedRecord {
    bool isFolder = false;
    QString id;
    // The folder that lists it.
    QString parentId;
    // Listed from a deleted-files view.
    bool deleted = false;
    // A folder that lies in Deleted Files already.
    bool inDeletedFiles = false;
    // Its content is on this computer (a copy works offline).
    bool hasLocalFiles = false;
    // The folder's internal item, null when the tree does not know it.
    QOvInternalTreeFolder* folder = nullptr;
};

class QOvFolderDropRules
{
public:
    // Move into or out of Deleted Files; Copy between two computers (or
    // between two special folders of different roots); otherwise, and
    // whenever Shift is held or an end is no folder, the proposed action.
    static Qt::DropAction dropActionFor(Qt::DropAction proposed, Qt::KeyboardModifiers modifiers,
                                        const QOvDropEnd& source, const QOvDropEnd& target);

    // False when the records cannot go to target with action: all already
    // deleted while the target is in Deleted Files; a copy while offline of
    // records not all on this computer; a file into the folder that holds
    // it; a folder that may not move there.
    static bool canDropRecords(const QList<QOvDraggedRecord>& records, QOvInternalTreeFolder* target,
                               bool targetInDeletedFiles, Qt::DropAction action, bool connected);

    // False for a move into itself, into one of its descendants or into its
    // current parent, and for a root or special folder (which never moves).
    // A detached folder (its parent not loaded) may move anywhere else.
    static bool canMoveFolderTo(QOvInternalTreeFolder* dragged, QOvInternalTreeFolder* target);
};
