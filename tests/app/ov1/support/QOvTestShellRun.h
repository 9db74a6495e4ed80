// What the tests and benchmarks that run the built shell as a process
// against a service share: the core's settings aimed at that service, the
// arguments file that signs it in, and the instance socket through which a
// later start talks to it.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The core's settings in the shell's data folder under dataHome, as the
// shell would seed them, but for the network check: aimed at the service on
// 127.0.0.1:port, the one host reachable here (the check's default port is
// not), late enough that a loaded machine still signing in is not reported
// offline. extraXml: further elements inside the root (a "this_computer" id);
// checkDelayMs: how long the check waits (a test of the service being down
// gives it less). False when they could not be written.
bool ov1WriteServiceCoreConf(const QString& dataHome, uint16_t port, const QString& extraXml = QString(),
                             int checkDelayMs = 30000);

// An arguments file (-xmlfile=) naming the plain service on 127.0.0.1:port
// and the account, readable by its owner only, as one holding a password
// must be (the shell ignores a password in a file others can read). more:
// further key, value pairs. False when it could not be written.
bool ov1WriteShellArguments(const QString& path, uint16_t port, const QString& user, const QString& password,
                            const QStringList& more = QStringList());

// The running shell's single-instance socket (in the XDG runtime folder).
QString instanceSocketPath();

// Sends one line as a later start would; true when it was acknowledged.
bool sendInstanceLine(const QByteArray& line);
// The same to the instance socket at that path (a process with a runtime
// folder of its own).
bool sendInstanceLineTo(const QString& socketPath, const QByteArray& line);

// The processes other than this one whose command line mentions the text (a
// test's private folder), each as "<pid> <command line>": what a test
// started there, while it lives.
QStringList processesMentioning(const QString& text);
