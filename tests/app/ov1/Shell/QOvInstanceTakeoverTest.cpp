#include <csignal>

#include <QFile>
#include <QProcess>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvShellProcessTest.h"

class QOvInstanceTakeoverTest : public QOvShellProcessTestBase
{
    Q_OBJECT
private slots:
    // A killed instance leaves its lock and socket; the next start is the
    // first again.
    void killedInstanceIsTakenOver()
    {
        QProcess first;
        startFirst(first);
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        QVERIFY(QFile::exists(instanceSocketPath()));

        QProcess next;
        startFirst(next);
        closeFirst(next);
    }
};

OV1_GUI_TEST(QOvInstanceTakeoverTest)
#include "QOvInstanceTakeoverTest.moc"
