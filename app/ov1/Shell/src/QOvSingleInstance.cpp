#include "QOvSingleInstance.h"

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

const char kAcknowledgement[] = "ack\n";
// A message is one short line; a peer that sends more is cut off.
const qint64 kMaxMessageLength = 1024;

// The peer of a connection runs as this process's user: the folder's mode
// already keeps other users out, but not root.
bool peerIsThisUser(QLocalSocket* socket)
{
    struct ucred cred;
    socklen_t length = sizeof(cred);
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::geteuid();
}

} // namespace

QOvSingleInstance::QOvSingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}

QOvSingleInstance::~QOvSingleInstance()
{
    if (m_server)
        m_server->close();
}

QString QOvSingleInstance::socketPath() const
{
    return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".socket");
}

bool QOvSingleInstance::makeFolder()
{
    // Qt's runtime location is XDG_RUNTIME_DIR, checked to be the user's
    // own, or a private folder under the temp directory it makes.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        m_error = QStringLiteral("no runtime directory");
        return false;
    }
    m_folder = runtime + QLatin1Char('/') + m_name;
    const QByteArray path = QFile::encodeName(m_folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        m_error = QStringLiteral("cannot make %1").arg(m_folder);
        return false;
    }
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        m_error = QStringLiteral("%1 is not a folder of this user").arg(m_folder);
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        m_error = QStringLiteral("cannot restrict %1 to its owner").arg(m_folder);
        return false;
    }
    return true;
}

QOvSingleInstance::Outcome QOvSingleInstance::startOrSend(const QString& message, int timeoutMs)
{
    if (!makeFolder())
        return Failed;
    m_lock = std::make_unique<QLockFile>(m_folder + QLatin1Char('/') + m_name + QStringLiteral(".lock"));
    // No age makes a lock stale: only a holder that no longer runs does.
    m_lock->setStaleLockTime(0);

    // The holder may be between taking the lock and listening, or ending:
    // both are tried again until the time-out.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (m_lock->tryLock(0))
            return listen() ? First : Failed;
        const int left = timeoutMs - static_cast<int>(timer.elapsed());
        if (left <= 0)
            break;
        if (send(message, left))
            return Delivered;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("another instance holds the lock in %1 and did not answer").arg(m_folder);
    return Failed;
}

bool QOvSingleInstance::listen()
{
    // A socket file of a killed instance is in the way of a new one.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        m_error = QStringLiteral("cannot listen on %1: %2").arg(socketPath(), m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &QOvSingleInstance::acceptConnections);
    return true;
}

bool QOvSingleInstance::send(const QString& message, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(message.toUtf8() + '\n');
    while (socket.bytesToWrite() > 0) {
        const int left = timeoutMs - static_cast<int>(timer.elapsed());
        if (left <= 0 || !socket.waitForBytesWritten(left))
            return false;
    }
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        const int left = timeoutMs - static_cast<int>(timer.elapsed());
        if (left <= 0)
            return false;
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left))
            return false;
        answer += socket.read(sizeof(kAcknowledgement));
        if (answer.size() > static_cast<int>(sizeof(kAcknowledgement)))
            return false;
    }
    return answer == kAcknowledgement;
}

void QOvSingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        readMessage(socket);
    }
}

void QOvSingleInstance::readMessage(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageLength)
            socket->abort();
        return;
    }
    const QString message = QString::fromUtf8(socket->readLine(kMaxMessageLength + 1)).trimmed();
    // One message a connection: the answer tells the sender it arrived.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(kAcknowledgement, sizeof(kAcknowledgement) - 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}
