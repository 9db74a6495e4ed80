#pragma once

#include <QString>
#include <QStringList>

#include "OvPlatformDrives.h"

class QWidget;

// The one test every folder passes before it may become a sync folder of
// this computer, whichever way it was chosen (ticked in the folder picker,
// proposed from another computer, picked as a new local destination): on a
// fixed disk, not a mount point's root, and neither a system folder nor the
// program's or the data folder, nor inside one of them.
namespace QOvSyncDestination {

enum Verdict {
    Accepted,
    NotFixedDrive,
    DriveRoot,
    ProtectedFolder,
};

// protectedPaths: the program's and the data folder (the system folders
// are always refused).
Verdict check(const QString& path, const QStringList& protectedPaths,
              const ovplatform::DriveSources& sources = ovplatform::DriveSources());
// The box's title and text for a refusal; empty for Accepted.
QString refusalTitle(Verdict verdict, const QString& path);
QString refusalText(Verdict verdict, const QString& path);
// Checks and, on a refusal, warns the user; true when accepted.
bool confirm(QWidget* parent, const QString& path, const QStringList& protectedPaths,
             const ovplatform::DriveSources& sources = ovplatform::DriveSources());
// The program's folder and the given data folder (when not empty).
QStringList protectedFolders(const QString& dataDirectory);

} // namespace QOvSyncDestination
