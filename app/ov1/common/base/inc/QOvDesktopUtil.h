#pragma once

#include <QString>
#include <QStringList>

// The desktop's side of opening and showing local files: the user's chosen
// program for a file (through QDesktopServices, which tests take over with
// a URL handler for "file"), and the desktop file manager's window with
// items selected (org.freedesktop.FileManager1 on the session bus). GUI
// thread.

// Hands the file or folder to the desktop's handler for its type. False
// when no handler took it.
bool openLocalPathWithDesktop(const QString& path);

// Asks the file manager to open the items' folders with the items selected.
// False when no file manager answered on the bus (none runs, none can be
// started, or it did not reply within a few seconds).
bool showItemsInFileManager(const QStringList& paths);

// The bus showItemsInFileManager talks to: the address of a private bus
// (tests start one), or empty for the user's session bus.
void setFileManagerBusAddress(const QString& address);
