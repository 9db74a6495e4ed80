/*
 * Prepares and watches a shell process from outside. Two functions write the XML files it reads,
 * one for the core's settings and one for the sign-in arguments. The others speak the line
 * protocol of its instance socket, one line out and one acknowledgement back, and search /proc for
 * processes by command line. The socket calls block, with five seconds for each wait.
 */
#include "QOvTestShellRun.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QLocalSocket>
#include <QStandardPaths>

bool ov1WriteServiceCoreConf(const QString& dataHome, uint16_t port, const QString& extraXml, int checkDelayMs)
{
    const QString folder = dataHome + QStringLiteral("/Brimwater");
    if (!QDir().mkpath(folder))
        return false;
    QFile conf(folder + QStringLiteral("/sdk.conf"));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Each arg call fills the lowest marker left, so the calls go port, extraXml, delay although
    // %3 stands before %2. extraXml goes in as markup, unescaped.
    const QByteArray text = QStringLiteral("<conf>\n"
                                           "    <log_manager level=\"info\">\n"
                                           "        <appender type=\"file\" file_name=\"${DataDirectory}/ov1.log\"/>\n"
                                           "    </log_manager>\n"
                                           "    <network_check host=\"127.0.0.1\" port=\"%1\" delay_ms=\"%3\"/>\n"
                                           "%2"
                                           "</conf>\n")
                                .arg(port)
                                .arg(extraXml)
                                .arg(checkDelayMs)
                                .toUtf8();
    return conf.write(text) == text.size();
}

bool ov1WriteShellArguments(const QString& path, uint16_t port, const QString& user, const QString& password,
                            const QStringList& more)
{
    QString extra;
    // Takes the list two at a time; an odd last item is dropped, so three items give one pair.
    for (int i = 0; i + 1 < more.size(); i += 2)
        extra += QStringLiteral("  <arg key=\"%1\" value=\"%2\"/>\n").arg(more[i].toHtmlEscaped(), more[i + 1].toHtmlEscaped());
    // User, password and extra go in through a single call, so a "%4" inside a password is not
    // taken for a marker.
    const QByteArray text = QStringLiteral("<ov1_args>\n"
                                           "  <arg key=\"host\" value=\"127.0.0.1\"/>\n"
                                           "  <arg key=\"port\" value=\"%1\"/>\n"
                                           "  <arg key=\"ssl\" value=\"false\"/>\n"
                                           "  <arg key=\"user\" value=\"%2\"/>\n"
                                           "  <arg key=\"password\" value=\"%3\"/>\n"
                                           "%4"
                                           "</ov1_args>\n")
                                .arg(port)
                                .arg(user.toHtmlEscaped(), password.toHtmlEscaped(), extra)
                                .toUtf8();
    QFile file(path);
    // The rights are narrowed while the file is still empty, so the password is never written to a
    // file that others can read.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return file.write(text) == text.size();
}

QString instanceSocketPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/Brimwater/Brimwater.socket";
}

bool sendInstanceLine(const QByteArray& line)
{
    return sendInstanceLineTo(instanceSocketPath(), line);
}

bool sendInstanceLineTo(const QString& socketPath, const QByteArray& line)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return false;
    // The newline ends the message, so the caller passes the line without one.
    socket.write(line + '\n');
    if (!socket.waitForBytesWritten(5000))
        return false;
    QByteArray answer;
    // The answer may come in pieces; a timeout or a closed connection ends the loop with what has
    // arrived, and the comparison below then fails unless it is exactly the acknowledgement.
    while (!answer.endsWith('\n') && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer == "ack\n";
}

QStringList processesMentioning(const QString& text)
{
    QStringList found;
    const QByteArray needle = text.toLocal8Bit();
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        // Only the numeric folders in /proc are processes.
        pid.toInt(&numeric);
        if (!numeric || pid == self)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process can end between the listing and this open.
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QByteArray line = cmdline.readAll();
        // The kernel separates arguments with NUL; with spaces instead, a text spanning two
        // arguments matches too.
        line.replace('\0', ' ');
        if (line.contains(needle))
            found << pid + QLatin1Char(' ') + QString::fromLocal8Bit(line);
    }
    return found;
}
