/*
 * Decides what a drag in the folder tree does and whether a drop may happen, from the passed
 * values alone. The drop test hands each folder with an internal item on to the move test, for a
 * copy as well as for a move.
 */
#include "QOvFolderDropRules.h"

#include "QOvInternalTreeFolder.h"
#include "QOvInternalTreeRootFolder.h"

Qt::DropAction QOvFolderDropRules::dropActionFor(Qt::DropAction proposed, Qt::KeyboardModifiers modifiers,
                                                 const QOvDropEnd& source, const QOvDropEnd& target)
{
    if (modifiers & Qt::ShiftModifier)
        return proposed;
    if (!source.folder || !target.folder)
        return proposed;
    // Tested before the computers, so a drag out of Deleted Files onto a computer's folder is a
    // move, not a copy.
    if (source.inDeletedFiles || target.inDeletedFiles)
        return Qt::MoveAction;
    if (source.computer != target.computer)
        return Qt::CopyAction;
    // Both computers are equal here, so one null means that both are.
    if (!source.computer && source.folder->rootFolder() != target.folder->rootFolder())
        return Qt::CopyAction;
    return proposed;
}

bool QOvFolderDropRules::canDropRecords(const QList<QOvDraggedRecord>& records, QOvInternalTreeFolder* target,
                                        bool targetInDeletedFiles, Qt::DropAction action, bool connected)
{
    if (targetInDeletedFiles) {
        // Stays true for an empty list, which is therefore refused.
        bool allDeletedAlready = true;
        for (const QOvDraggedRecord& record : records) {
            if (!record.deleted && !(record.isFolder && record.inDeletedFiles)) {
                allDeletedAlready = false;
                break;
            }
        }
        if (allDeletedAlready)
            return false;
    }
    if (action == Qt::CopyAction && !connected) {
        for (const QOvDraggedRecord& record : records) {
            if (!record.hasLocalFiles)
                return false;
        }
    }
    for (const QOvDraggedRecord& record : records) {
        if (!record.isFolder) {
            if (target && !record.parentId.isEmpty() && record.parentId == target->id())
                return false;
        } else if (record.folder && !canMoveFolderTo(record.folder, target)) {
            return false;
        }
    }
    return true;
}

bool QOvFolderDropRules::canMoveFolderTo(QOvInternalTreeFolder* dragged, QOvInternalTreeFolder* target)
{
    if (!dragged || !target)
        return false;
    if (target == dragged)
        return false;
    if (dragged->rootFolder() == dragged)
        return false;
    // Hanging a folder below its own descendant would close a circle.
    if (QOvInternalTreeFolder::isInside(target, dragged))
        return false;
    return dragged->parentFolder() != target;
}
