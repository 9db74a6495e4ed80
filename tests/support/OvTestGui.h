// The built GUI program as a real process against ovserver on 127.0.0.1,
// driven from the test through the test-only driver plug-in (ovguidriver):
//
//     OvTestGui gui(options);                      // program, modules, driver
//     QVERIFY2(gui.start(&error), qPrintable(error));
//     QVERIFY(gui.ok({"wait", "20000", "contains", "name=statusText", "Connected"}));
//     gui.grab("screen", "my-case");               // a PNG among the artifacts
//     QCOMPARE(gui.quit(), 0);
//
// start() starts the fixture's own OvTestServer (the demo account), copies
// the program into a private folder with "plugins" beside it (the modules
// given, never the test driver), writes a 0600 arguments file that signs in
// (unless told otherwise; and, unless told otherwise, sets this computer up
// unattended under Options::computerName), gives the process fresh HOME and XDG folders, a
// core configuration aimed at the server and a computer id of its own (the
// configuration's "this_computer" id, so that the process is never this
// machine nor an ovtestclient of the test), and loads the driver through
// QT_QPA_GENERIC_PLUGINS. The display is the test program's own (its private
// Xvfb). The program, and whatever else runs from the fixture's private
// folder (a launcher's program and service), is killed by its id when the
// fixture goes; the program ends with the display when the test program
// dies.
//
// Only for the GUI's test programs: it needs Qt, so the core's test library
// leaves it out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "OvTestServer.h"

class QLocalSocket;

class OvTestGui
{
public:
    struct Options {
        // The built program (copied, never run in place).
        QString program;
        // Module libraries copied into the copy's "plugins" folder.
        QStringList modules;
        // The driver plug-in library (libovguidriver.so).
        QString driver;
        // The computer id the process's core takes as this computer's.
        uint64_t computerId = 7001;
        // "restoreWksp" TRUE and "localWksp" this name in the arguments
        // file; empty: neither.
        QString computerName = QStringLiteral("Gui Test Computer");
        // The account in the arguments file; false leaves "user" and
        // "password" empty, so that the program asks for them.
        bool signIn = true;
        // Further "key", "value" pairs for the arguments file.
        QStringList arguments;
        // XML elements added to the service's configuration (a shorter
        // login deadline, say).
        std::string serverConfig;
        // Where grab() puts its PNGs.
        QString artifacts;
        // The account's file storage quota on the server in bytes; 0: the
        // server's default.
        int64_t fileQuota = 0;
        // How long the core waits before it checks the network after the
        // service failed it (the check then tells a proxy question from the
        // service being down).
        int networkCheckDelayMs = 30000;
    };

    explicit OvTestGui(Options options);
    ~OvTestGui();
    OvTestGui(const OvTestGui&) = delete;
    OvTestGui& operator=(const OvTestGui&) = delete;

    OvTestServer& server() { return m_server; }

    // Starts the server and the program and waits (up to a minute) until
    // the driver answers; the reason on failure.
    bool start(QString* error);
    // The program started again after it ended, on the same home, folders,
    // arguments file and server, as the user's next start on this machine:
    // the core's configuration is written again first, so that a test may
    // have emptied the client data folder (dataHome()/Brimwater) the way a
    // reinstall does. Waits for the driver as start does.
    bool startAgain(QString* error);

    // The steps of start for a program started another way (a launcher
    // script): the copy, folders and files (the server's ports are taken
    // as they are now); the environment that gives the program its folders
    // and the driver; the wait for the driver while the process (the
    // program or what starts it) runs.
    bool prepare(QString* error);
    QProcessEnvironment environment() const;
    QString programCopy() const;
    bool connectDriver(QProcess& process, QString* error);
    // The launcher script (scripts/run-client) started as `make run` starts
    // it: a build folder below the fixture's folder with the service's
    // program linked in, then (after beforeStart, which may put files
    // there knowing the service's port) the script on it with this environment, the fixture server's
    // configuration on ports free now (RUN_CONFIG), a service data folder
    // of its own (RUN_DATA), the program copy (RUN_PROGRAM) and extra; the
    // driver connected. The service's port, 0 on failure with the reason.
    uint16_t startRunClient(QProcess& script, const QString& scriptPath, const QProcessEnvironment& extra,
                            const std::function<bool(const QString& build, uint16_t port)>& beforeStart, QString* error);
    QString runClientBuild() const { return m_dir.path() + QStringLiteral("/build"); }
    // One command (words unencoded; see the driver's header) and the answer
    // line; "error no answer" when the driver did not answer in time.
    QByteArray command(const QStringList& words, int timeoutMs = 60000);
    bool ok(const QStringList& words, int timeoutMs = 60000) { return command(words, timeoutMs).startsWith("ok"); }
    // The answer's words after "ok", decoded (empty on an error).
    QStringList values(const QStringList& words, int timeoutMs = 60000);
    // Text typed into a line edit as a user does: clicked first (its window
    // active, the field focused), then typed, and typed again over the
    // field's text while it does not read text. A file dialog rewrites its
    // field from the entries its listing selects when the field is not
    // focused, and its listing loads while the user types. False when the
    // field never read text.
    bool typeInto(const QString& target, const QString& text);
    // A PNG of the target ("screen": the whole display) among the
    // artifacts; its path, empty when it failed.
    QString grab(const QString& target, const QString& name);

    // Closes the program as a later start's "close" does, through its
    // instance socket; its exit code (-1 when it had to be killed).
    int quit();
    // Only the close line; true when the program took it.
    bool close();
    qint64 pid() const { return m_process.processId(); }
    // Its standard output and error go to the test's.
    QProcess& process() { return m_process; }

    QString folder() const { return m_dir.path(); }
    // The process's XDG data home and runtime folder.
    QString dataHome() const { return m_dir.path() + QStringLiteral("/home/.local/share"); }
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/runtime"); }

private:
    // The program copy on the fixture's folders, then the driver's wait.
    bool startProgram(QString* error);
    // The core's configuration in the client data folder: aimed at the
    // server, with this computer's id.
    bool writeCoreConf(QString* error);

    Options m_options;
    QTemporaryDir m_dir;
    OvTestServer m_server;
    QProcess m_process;
    std::unique_ptr<QLocalSocket> m_socket;
};
