#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// Keeps the shell to one running instance per user. The first instance
// holds a lock file and listens on a local socket, both in a folder of the
// user's runtime directory that only the user may enter; a later start
// hands its message to the first and ends. A lock left by a killed instance
// is taken over. Messages are single lines; each one received is
// acknowledged. GUI thread.
class QOvSingleInstance : public QObject
{
    Q_OBJECT
public:
    // name: the instance's identifier (the product name).
    explicit QOvSingleInstance(const QString& name, QObject* parent = nullptr);
    ~QOvSingleInstance() override;

    enum Outcome {
        First,     // this process is the running instance and listens
        Delivered, // another instance received the message
        Failed     // neither: the folder cannot be made, or the holder of
                   // the lock did not answer within the time-out
    };
    // Becomes the running instance, or sends the message to the one that
    // runs and waits up to timeoutMs for its acknowledgement.
    Outcome startOrSend(const QString& message, int timeoutMs);

    // The folder of the lock and the socket; empty when not made.
    QString folder() const { return m_folder; }
    QString socketPath() const;
    // Why startOrSend failed.
    QString errorText() const { return m_error; }

signals:
    // A line another process of this user sent.
    void messageReceived(const QString& message);

private slots:
    void acceptConnections();

private:
    bool makeFolder();
    bool listen();
    bool send(const QString& message, int timeoutMs);
    void readMessage(QLocalSocket* socket);

    QString m_name;
    QString m_folder;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
