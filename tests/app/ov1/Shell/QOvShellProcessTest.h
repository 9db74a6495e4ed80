#pragma once

#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "QOvTestShellRun.h"
#include "QOvTestX11.h"
#include "QOvTestXvfb.h"

// What the tests that run the shell as real processes share: the
// instance's socket, a line sent as a later start sends it, whether a
// process shows a window, and starting and closing a first instance.

// Whether a top-level window of the process is mapped on the display.
inline bool processWindowViewable(qint64 pid)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool viewable = !xcb_connection_has_error(c) && !ov1ViewableWindowsOf(c, pid).empty();
    xcb_disconnect(c);
    return viewable;
}

class QOvShellProcessTestBase : public QObject
{
protected:
    // Starts the shell (hidden in the tray) and waits until it answers.
    // The core it drives has no server here: it opens a session at once, as
    // a start that reached a server would.
    void startFirst(QProcess& first)
    {
        QVERIFY(ov1WriteServerlessCoreConf());
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(OV1_SHELL_PROGRAM, {"-startInTray"});
        QVERIFY(first.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(sendInstanceLine("NoSuchMessage"), 20000);
        QCOMPARE(first.state(), QProcess::Running);
    }

    void closeFirst(QProcess& first)
    {
        QVERIFY(sendInstanceLine("CloseMainWidget"));
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }
};
