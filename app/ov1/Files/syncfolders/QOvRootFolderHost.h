#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "OvPlatformDrives.h"

class QOvAddRootFolderDialog;
class QOvRootFolderItem;

// What a row editor asks of the list that holds its rows (the
// manage-sync-folders list; tests use their own).
class QOvRootFolderHost
{
public:
    virtual ~QOvRootFolderHost() = default;

    // Whether path (or a folder above it) is already synced by a checked
    // row other than item; with showMessage the user is told, and a
    // checked item unchecked.
    virtual bool isAlreadyMonitored(const QString& path, const QString& ignorePath, QOvRootFolderItem* item,
                                    bool showMessage) = 0;
    virtual void setCurrentItem(QOvRootFolderItem* item) = 0;
    virtual void queueSizeTasks(QOvRootFolderItem* item, bool skipDatastore) = 0;
    // Applies an accepted add dialog's change list to the rows.
    virtual void handleTreeChange(QOvAddRootFolderDialog* dialog) = 0;
    virtual QList<QOvRootFolderItem*> rootFolderItems() = 0;
    // The program's and the data folder: never synced, never crawled.
    virtual QStringList protectedPaths() = 0;
    // Lays the rows out again after an editor changed its height.
    virtual void updateRowGeometry() = 0;
    // Where the destination test reads the mount table.
    virtual ovplatform::DriveSources driveSources() { return ovplatform::DriveSources(); }
};
