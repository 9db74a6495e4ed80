/*
 * Opens local paths through QDesktopServices and asks the file manager over D-Bus to show items.
 * The bus is looked up for each request, so a changed address takes effect with the next one.
 */
#include "QOvDesktopUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace {

QString g_fileManagerBusAddress;
const char* const kPrivateFileManagerBus = "ov1_file_manager_bus";
// Long enough for a file manager started by the bus to come up, short
// enough that a hung one does not freeze the window for long.
constexpr int kShowItemsTimeoutMs = 5000;

QDBusConnection fileManagerBus()
{
    if (g_fileManagerBusAddress.isEmpty())
        return QDBusConnection::sessionBus();
    // Qt keeps connections by name: while this name is registered, connecting again returns the
    // existing connection.
    return QDBusConnection::connectToBus(g_fileManagerBusAddress, QString::fromLatin1(kPrivateFileManagerBus));
}

} // namespace

bool openLocalPathWithDesktop(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool showItemsInFileManager(const QStringList& paths)
{
    QDBusConnection bus = fileManagerBus();
    if (!bus.isConnected() || paths.isEmpty())
        return false;
    QStringList uris;
    for (const QString& path : paths)
        uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Blocks the calling thread until the reply or the timeout; an error reply and a timeout both
    // give false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kShowItemsTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void setFileManagerBusAddress(const QString& address)
{
    // Dropping the named connection first lets the next request connect to the new address instead
    // of reusing the old bus.
    if (!g_fileManagerBusAddress.isEmpty())
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kPrivateFileManagerBus));
    g_fileManagerBusAddress = address;
}
