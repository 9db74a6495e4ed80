#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvShellProcessTest.h"
#include "QOvSingleInstance.h"

class QOvSingleInstanceTest : public QOvShellProcessTestBase
{
    Q_OBJECT
private slots:
    // A line is acknowledged and handed on; a peer that sends more than a
    // line's worth without ending it is cut off and hands on nothing.
    void overlongLineIsCutOff()
    {
        QOvSingleInstance instance("Brimwater");
        QCOMPARE(instance.startOrSend("ActivateMainWidget", 1000), QOvSingleInstance::First);
        QSignalSpy received(&instance, &QOvSingleInstance::messageReceived);

        QLocalSocket flood;
        flood.connectToServer(instanceSocketPath());
        QVERIFY(flood.waitForConnected(5000));
        flood.write(QByteArray(64 * 1024, 'a'));
        QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 10000);
        QCOMPARE(received.count(), 0);

        QLocalSocket good;
        good.connectToServer(instanceSocketPath());
        QVERIFY(good.waitForConnected(5000));
        good.write("CloseMainWidget\n");
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
        QCOMPARE(received[0][0].toString(), QString("CloseMainWidget"));
        QTRY_COMPARE_WITH_TIMEOUT(good.state(), QLocalSocket::UnconnectedState, 10000);
        QCOMPARE(good.readAll(), QByteArray("ack\n"));
    }

    // A holder of the lock that does not answer is no reason to run a
    // second instance on the same data: the later start fails.
    void silentHolderFailsTheLaterStart()
    {
        QOvSingleInstance holder("Brimwater");
        QCOMPARE(holder.startOrSend("ActivateMainWidget", 1000), QOvSingleInstance::First);
        // This thread runs no event loop meanwhile, so the holder never
        // answers.
        QOvSingleInstance later("Brimwater");
        QCOMPARE(later.startOrSend("ActivateMainWidget", 300), QOvSingleInstance::Failed);
        QVERIFY(!later.errorText().isEmpty());
    }

    // Another user reaches neither the socket nor, through it, the window.
    void otherUserCannotDeliver()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a process as another user");
        QProcess first;
        startFirst(first);

        const QByteArray path = QFile::encodeName(instanceSocketPath());
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
                ::_exit(0);
            const char line[] = "ActivateMainWidget\n";
            if (::write(fd, line, sizeof(line) - 1) < 0)
                ::_exit(0);
            char answer[8] = {};
            const ssize_t n = ::read(fd, answer, sizeof(answer) - 1);
            ::_exit(n > 0 ? 1 : 0);
        }
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // Had it been delivered, the acknowledgement came after the window
        // was shown.
        QVERIFY(!processWindowViewable(first.processId()));
        closeFirst(first);
    }
};

OV1_GUI_TEST(QOvSingleInstanceTest)
#include "QOvSingleInstanceTest.moc"
