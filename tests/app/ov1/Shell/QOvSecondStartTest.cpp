#include <QProcess>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvShellProcessTest.h"

class QOvSecondStartTest : public QOvShellProcessTestBase
{
    Q_OBJECT
private slots:
    // A second start hands over and ends with 0; the first shows
    // its window; other lines change nothing; "CloseMainWidget" ends it.
    void secondStartActivatesFirst()
    {
        QProcess first;
        startFirst(first);
        QVERIFY(!processWindowViewable(first.processId()));

        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(OV1_SHELL_PROGRAM, QStringList{});
        // It ends on its own (its start costs most of the time, under the
        // sanitizers several seconds, so no tighter bound is asserted).
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(processWindowViewable(first.processId()), 10000);
        QCOMPARE(first.state(), QProcess::Running);
        closeFirst(first);
    }
};

OV1_GUI_TEST(QOvSecondStartTest)
#include "QOvSecondStartTest.moc"
