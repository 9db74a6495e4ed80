/*
 * Checks how a command line and an XML arguments file merge into the entries that
 * QOvShellArguments answers for. A table feeds one pair of inputs per row through
 * parseCommandLine() and compares the resulting entries and the warning box, if one is expected.
 * Two further tests cover when a password is accepted and where the data directory lies. Warnings
 * are observed in two ways, as recorded message boxes and as Qt log lines caught in a
 * namespace-level list.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvShellApplication.h"
#include "QOvShellArguments.h"

namespace {

// Qt's message handler is a plain function pointer with no user data, so the captured lines need a
// place outside the test object.
QStringList g_shellArgsLog;

void captureShellArgsMessages(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_shellArgsLog.append(text);
}

QByteArray repeatedBytes(const QByteArray& piece, int times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

class QOvShellArgumentsTest : public QObject
{
    Q_OBJECT
private slots:
    // Command line and arguments file, case by case: "@file" in the command
    // line stands for the written file's path, "%1" in the box text too.
    // Expected entries: "key=value", "key=" present and empty, "!key" absent.
    void table_data()
    {
        QTest::addColumn<QStringList>("commandLine");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("box");

        const QByteArray good = "<ov1_args><arg key=\"port\" value=\"1\"/><arg key=\"host\" value=\"h\"/></ov1_args>";
        // A null QByteArray in the file column means that no file is written. Without an xmlfile
        // key the built-in entries fill what the command line leaves open, here host and
        // adminHostName.
        QTest::newRow("command line over the built-in file")
            << QStringList{"-port=8080", "-ssl=false"} << QByteArray()
            << QStringList{"port=8080", "ssl=false", "host=localhost", "adminHostName=localhost"} << QString();
        QTest::newRow("key alone is present and empty")
            << QStringList{"-host"} << QByteArray() << QStringList{"host=", "port=443", "!turbo"} << QString();
        QTest::newRow("value keeps later equals signs")
            << QStringList{"-a=b=c"} << QByteArray() << QStringList{"a=b=c"} << QString();
        // The key is "=x" and its value is empty, so the expected entry reads "=x=".
        QTest::newRow("equals right after the dash is part of the key")
            << QStringList{"-=x"} << QByteArray() << QStringList{"=x="} << QString();
        QTest::newRow("later item wins, plain items ignored")
            << QStringList{"-port=1", "port=2", "-port=3"} << QByteArray() << QStringList{"port=3", "!port=2"}
            << QString();
        // An xmlfile key that is present but empty still replaces the built-in file, so host is
        // absent. The box text has no "%1", and arg() leaves it as it stands.
        QTest::newRow("empty xmlfile: command line only")
            << QStringList{"-xmlfile=", "-port=9"} << QByteArray() << QStringList{"port=9", "xmlfile=", "!host"}
            << QString("Failed to load xml file ''");
        QTest::newRow("file over nothing, command line over file")
            << QStringList{"-xmlfile=@file", "-port=2"} << good << QStringList{"port=2", "host=h", "!ssl"}
            << QString();
        QTest::newRow("junk") << QStringList{"-xmlfile=@file"} << QByteArray("\x01\x02 not xml <<<")
                              << QStringList{"!host"} << QString("Failed to read xml file '%1'");
        QTest::newRow("root args") << QStringList{"-xmlfile=@file"}
                                   << QByteArray("<args><arg key=\"host\" value=\"h\"/></args>")
                                   << QStringList{"!host"} << QString("Invalid root element in xml file '%1'");
        // Reading stops at the first bad element but keeps what came before it: host is there,
        // while port and the well-formed ssl entry behind it are not.
        QTest::newRow("second child param: first kept, rest unread")
            << QStringList{"-xmlfile=@file"}
            << QByteArray("<ov1_args><arg key=\"host\" value=\"h\"/><param key=\"port\" value=\"1\"/>"
                          "<arg key=\"ssl\" value=\"true\"/></ov1_args>")
            << QStringList{"host=h", "!port", "!ssl"} << QString("Invalid child element (param') in xml file '%1'");
        QTest::newRow("empty key") << QStringList{"-xmlfile=@file"}
                                   << QByteArray("<ov1_args><arg key=\"a\"/><arg key=\"\" value=\"v\"/>"
                                                 "<arg key=\"b\" value=\"w\"/></ov1_args>")
                                   << QStringList{"a=", "!b"} << QString("Empty key found in xml file '%1'");
        QTest::newRow("debug file") << QStringList{"-xmlfile=:xml/ov1_debug.xml"} << QByteArray()
                                    << QStringList{"port=22010", "ssl=false", "autoupdate=", "host=127.0.0.1"}
                                    << QString();
        QTest::newRow("10 MB of junk after a good entry")
            << QStringList{"-xmlfile=@file"}
            << QByteArray("<ov1_args><arg key=\"a\" value=\"1\"/>") + repeatedBytes("\x01junk", 2 * 1024 * 1024)
            << QStringList{"a=1"} << QString("Failed to read xml file '%1'");
        QTest::newRow("nested 10000 deep inside an entry")
            << QStringList{"-xmlfile=@file"}
            << QByteArray("<ov1_args><arg key=\"a\" value=\"1\">") + repeatedBytes("<x>", 10000)
            << QStringList{"a=1"} << QString("Failed to read xml file '%1'");
        // The second ov1_args is already a child of the wrong kind, so the error names it at depth
        // two and the deeper levels do not change the outcome.
        QTest::newRow("nested 10000 deep roots")
            << QStringList{"-xmlfile=@file"} << repeatedBytes("<ov1_args>", 10000) << QStringList{}
            << QString("Invalid child element (ov1_args') in xml file '%1'");
    }

    void table()
    {
        QFETCH(QStringList, commandLine);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);
        QFETCH(QString, box);

        QTemporaryDir dir;
        const QString path = dir.filePath("args.xml");
        // Null and empty differ here: only a row that supplies content gets a file. The QFile
        // closes at the end of this block, which writes the bytes out before the parser opens the
        // path.
        if (!file.isNull()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        QStringList items{"BrimwaterManager"};
        for (const QString& item : commandLine)
            items.append(QString(item).replace("@file", path));

        QOvScriptedBoxSeam seam;
        QOvShellArguments arguments;
        arguments.parseCommandLine(items);

        for (const QString& e : expected) {
            if (e.startsWith('!')) {
                // For "!port=2" the key is "port" and the forbidden value "2"; the key may be
                // present with another value. Without an equals sign the key must be missing
                // altogether.
                const QString key = e.mid(1).section('=', 0, 0);
                if (e.contains('=')) {
                    QVERIFY2(arguments.argument(key) != e.mid(1).section('=', 1), qPrintable(e));
                } else {
                    QVERIFY2(!arguments.hasArgument(key), qPrintable(e));
                    // A missing key answers with a null string, a key without a value with an
                    // empty one that is not null. The last check of the loop holds the other half
                    // of this rule.
                    QVERIFY2(arguments.argument(key).isNull(), qPrintable(e));
                }
                continue;
            }
            // Starting at index 1 keeps a leading equals sign in the key: "=x=" splits at index 2
            // into "=x" and an empty value, "a=b=c" at index 1 into "a" and "b=c".
            const int equals = e.indexOf('=', 1);
            const QString key = e.left(equals);
            QVERIFY2(arguments.hasArgument(key), qPrintable(e));
            QCOMPARE(arguments.argument(key), e.mid(equals + 1));
            QVERIFY2(!arguments.argument(key).isNull(), qPrintable(e));
        }
        if (box.isEmpty()) {
            QCOMPARE(seam.boxes().size(), 0);
        } else {
            QCOMPARE(seam.boxes().size(), 1);
            QCOMPARE(seam.boxes()[0].kind, QOvBoxSeam::Warning);
            QCOMPARE(seam.boxes()[0].title, QString("Error"));
            QCOMPARE(seam.boxes()[0].text, box.arg(path));
            QCOMPARE(seam.boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
    }

    // A password is taken only from a file that no one else can read, and
    // no warning about one shows its value.
    void passwordOnlyFromPrivateFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("login.xml");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("<ov1_args><arg key=\"user\" value=\"u\"/><arg key=\"password\" value=\"s3cr3t-file\"/></ov1_args>");
        out.close();

        g_shellArgsLog.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureShellArgsMessages);
        QOvScriptedBoxSeam seam;

        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        QOvShellArguments shared;
        shared.parseCommandLine({"BrimwaterManager", "-xmlfile=" + path});
        QOvShellArguments commandLine;
        commandLine.parseCommandLine({"BrimwaterManager", "-password=s3cr3t-cli", "-user=v"});
        // The same file is parsed again with only its mode changed, so the difference between
        // shared and owned comes from the permission bits: 0644 lets group and others read, 0600
        // only the owner.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        QOvShellArguments owned;
        owned.parseCommandLine({"BrimwaterManager", "-xmlfile=" + path});
        // Put back before the comparisons, so that the log holds nothing they print.
        qInstallMessageHandler(previous);

        QCOMPARE(shared.argument("user"), QString("u"));
        QVERIFY(!shared.hasArgument("password"));
        QCOMPARE(commandLine.argument("user"), QString("v"));
        QVERIFY(!commandLine.hasArgument("password"));
        QCOMPARE(owned.argument("password"), QString("s3cr3t-file"));
        QCOMPARE(seam.boxes().size(), 0);
        // One line for each of the two withheld passwords; the parse that accepts the password
        // adds none.
        QCOMPARE(g_shellArgsLog.size(), 2);
        for (const QString& line : g_shellArgsLog) {
            QVERIFY2(line.contains("password"), qPrintable(line));
            QVERIFY2(!line.contains("s3cr3t"), qPrintable(line));
        }
    }

    void dataDirectoryFollowsXdgDataHome()
    {
        const QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
        QVERIFY(!dataHome.isEmpty());
        QCOMPARE(QOvShellApplication::shellDataDirectory(), dataHome + "/Brimwater");
    }
};

OV1_GUI_TEST(QOvShellArgumentsTest)
#include "QOvShellArgumentsTest.moc"
