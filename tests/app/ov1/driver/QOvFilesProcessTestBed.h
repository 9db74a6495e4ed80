// What the Files plug-in's real-process tests share: the program's options
// with the Files module and the driver, files written for the other
// computer, what a failed wait on the list shows, and the other computer
// (ovtestclient) syncing a folder that the program's list then shows.
#pragma once

#include <string>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "OvTestClient.h"
#include "OvTestGui.h"
#include "QOvFilesProcessOptions.h"

namespace QOvFilesProcess {

const char kDetailsView[] = "name=OvFolderDetailsView";

// The hex SHA-1 of a file's bytes; empty when it cannot be read.
inline QByteArray sha1Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
}

inline bool writeFile(const std::string& path, int bytes, char fill)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QByteArray(bytes, fill)) == bytes;
}

// What a failed wait on the list shows: its rows, the tree's and the
// windows.
inline QByteArray listDiagnostics(OvTestGui& gui)
{
    return gui.command({"items", kDetailsView}) + ' ' + gui.command({"items", "name=FolderTree"}) + ' ' +
           gui.command({"windows"});
}

// The cells of the list's row named name once they hold text (waiting up
// to 20 s); empty when they never do.
inline QStringList waitForRow(OvTestGui& gui, const QString& name, const QString& text)
{
    return gui.values({"wait", "20000", "row", kDetailsView, name, text}, 25000);
}

// The program started, the other computer syncing root (with what the
// caller put there) and its sync folder opened in the list.
inline bool openOtherComputersSyncFolder(OvTestGui& gui, OvTestClient& laptop, const std::string& root,
                                         const QStringList& recorded)
{
    QString error;
    if (!gui.start(&error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    laptop.setHome(QFileInfo(QString::fromStdString(root)).path().toStdString());
    laptop.setExtraConfig("<this_computer id=\"7004\"/>\n");
    if (!laptop.start() || !laptop.ok("fsworkspace laptop") || !laptop.ok("fsroot sync " + root) ||
        !laptop.ok("fsstart 30", 60)) {
        qWarning("%s", laptop.log().c_str());
        return false;
    }
    for (const QString& path : recorded) {
        if (!laptop.ok("fsrecord " + root + "/" + path.toStdString() + " 30", 60)) {
            qWarning("%s", laptop.log().c_str());
            return false;
        }
    }
    if (!laptop.ok("fsidle 30", 60)) {
        qWarning("%s", laptop.log().c_str());
        return false;
    }
    // The list shows the computer's sync folder too once the computer is
    // current: the tree's row is reached by key, so no click lands in the
    // list.
    if (!gui.ok({"wait", "20000", "find", "item=laptop"}) || !gui.ok({"click", "item=laptop"}) ||
        !gui.ok({"key", "item=laptop", "Right"}) || !gui.ok({"wait", "20000", "find", "item=sync"}) ||
        !gui.ok({"key", "name=FolderTree", "Down"})) {
        qWarning("%s", listDiagnostics(gui).constData());
        return false;
    }
    return true;
}

// The other computer's sync folder below the fixture's folder.
inline QString otherComputersSyncRoot(OvTestGui& gui)
{
    return gui.folder() + QStringLiteral("/laptop-home/sync");
}

// The program started with the other computer's sync folder open in the
// list, holding one small file backed up under that name.
inline bool openOtherComputersFile(OvTestGui& gui, OvTestClient& laptop, const QString& name)
{
    const QString root = otherComputersSyncRoot(gui);
    if (!QDir().mkpath(root) || !writeFile((root + QLatin1Char('/') + name).toStdString(), 2048, 'n') ||
        !openOtherComputersSyncFolder(gui, laptop, root.toStdString(), {name}))
        return false;
    if (waitForRow(gui, name, QStringLiteral("Backed Up")).isEmpty()) {
        qWarning("%s", listDiagnostics(gui).constData());
        return false;
    }
    return true;
}

} // namespace QOvFilesProcess
