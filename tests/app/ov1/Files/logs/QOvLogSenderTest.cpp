/*
 * Drives the log sender against a fake web site and a fake core held by a test bed, and checks
 * what reaches the site, the user and the server. An upload takes two requests, a GET for the seed
 * and then a POST of the form with the zip, and the tests hold or spoil either answer to stop the
 * sender at a chosen point. Requests are handed over without waiting for a result, so each test
 * waits for a recorded effect before it compares. The bed is built anew by each test and dropped
 * in cleanup().
 */
#include <memory>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include "QOvGuiTest.h"
#include "QOvLogTestBed.h"

namespace {

// An upper limit only: the QTRY macros go on as soon as their condition holds.
constexpr int kLogWaitMs = 20000;
// Compared word for word; all five failures below must give the user this same text.
const char* const kConnectFailed = "Unable to connect to the web server.  Please try again later.";

// The form the site must receive, written out piece by piece as the site
// reads it, apart from the code that builds it.
QByteArray expectedBodyHead(const QByteArray& messageUtf8)
{
    QByteArray head;
    head += QByteArray("--") + "AaB03x" + "\r\n";
    head += QByteArray("content-disposition: ") + "form-data; name=\"message\"\r\n";
    head += "\r\n";
    // Raw UTF-8 with no escaping; an empty message leaves just the line end that follows.
    head += messageUtf8;
    head += "\r\n";
    head += QByteArray("--") + "AaB03x" + "\r\n";
    head += QByteArray("content-disposition: ") + "form-data; name=\"userfile\"; filename=\"" + "log.zip" + "\"\r\n";
    head += "Content-Transfer-Encoding: binary\r\n";
    // The empty line ends the part's header fields, so the zip's first byte comes right after this
    // head.
    head += "\r\n";
    return head;
}

// The leading line break belongs to the boundary and not to the zip. Nothing may follow the last
// two dashes, because uploadedZip() compares the very end of the body.
const QByteArray kExpectedBodyTail = QByteArray("\r\n") + "--" + "AaB03x" + "--";

quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The server closes when it goes out of scope on
    // return, so the number handed back has no listener of ours behind it.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

using ZipEntries = QList<QPair<QString, QByteArray>>;

} // namespace

class QOvLogSenderTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QOvLogTestBed> m_bed;

    bool startBed(const QString& adminHost = QString())
    {
        // Replacing the pointer would destroy an earlier bed. The result must be checked by the
        // caller, as a bed that did not start is still stored in m_bed.
        m_bed = std::make_unique<QOvLogTestBed>();
        return m_bed->start(QStringLiteral("OvLogSenderTest"), adminHost);
    }

    void requestFromUser(const QString& message, bool audit)
    {
        // Queued, so this returns before the sender has acted; callers must wait for an answer and
        // not read one straight away.
        QMetaObject::invokeMethod(m_bed->sender(), "slot_uiLogRequest", Qt::QueuedConnection,
                                  Q_ARG(QString, message), Q_ARG(bool, audit));
    }
    void requestFromServer(const QString& workspace, const QString& local, bool pending, bool audit)
    {
        // The record name is fixed, and comes back in the logSent call that the tests look for.
        // The sender acts only if workspace and local are equal and pending is true.
        emit m_bed->sdkManager()->sig_serverLogRequest(QStringLiteral("log/rec-1"), workspace, local, pending,
                                                       audit);
    }

    // The upload's zip, checked to be the body's middle and the file
    // log.zip in the data directory, read back entry by entry.
    ZipEntries uploadedZip(const QByteArray& body, const QByteArray& messageUtf8)
    {
        // Each mismatch returns an empty list, which fails the callers' comparisons because they
        // expect at least one entry.
        const QByteArray head = expectedBodyHead(messageUtf8);
        if (!body.startsWith(head) || !body.endsWith(kExpectedBodyTail))
            return {};
        // What is left between head and tail. The tail is 12 bytes, so a body of 1000 bytes with a
        // head of 200 gives 788 bytes of zip, starting at offset 200.
        const QByteArray zip = body.mid(head.size(), body.size() - head.size() - kExpectedBodyTail.size());
        QFile onDisk(m_bed->path(QStringLiteral("log.zip")));
        if (!onDisk.open(QIODevice::ReadOnly) || onDisk.readAll() != zip)
            return {};
        return ov1ReadZipEntries(onDisk.fileName());
    }

    QStringList auditFolders() const
    {
        // Gives bare folder names, not paths: they serve as prefixes of the zip's entry names, and
        // m_bed->path() makes a full path of one.
        return QDir(m_bed->dataDir.path()).entryList({QStringLiteral("audit.*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

private slots:
    void init() { uiLogger = nullptr; }
    void cleanup()
    {
        // Cleared before the bed is destroyed, so the global is already null while that happens.
        uiLogger = nullptr;
        m_bed.reset();
    }

    // A user's request: the seed over https, then the form posted to the
    // signed "sendlog" page, its header fields and body as the site reads
    // them, the zip holding the logs in order with their bytes.
    void userRequestPostsTheLogsOverHttps_data()
    {
        QTest::addColumn<bool>("rotated");
        QTest::addColumn<QString>("message");
        QTest::newRow("both logs") << true << QStringLiteral("It stopped syncing at noon.");
        QTest::newRow("no rotated log") << false << QStringLiteral("one log only");
        QTest::newRow("empty message") << true << QString();
        // The five characters beyond ASCII take 14 bytes in UTF-8 (three for the dash, nine for
        // the Japanese, two for the last letter), so a length counted in characters would come out
        // 9 short.
        QTest::newRow("message beyond Latin-1") << true << QStringLiteral("Sync stuck \u2014 \u65e5\u672c\u8a9e \u00e9");
    }
    void userRequestPostsTheLogsOverHttps()
    {
        QFETCH(bool, rotated);
        QFETCH(QString, message);
        QVERIFY(startBed());
        // The markup must arrive unescaped. The older log is 11 bytes repeated 5000 times, 55000
        // in all, so the zip also has a larger entry to carry.
        const QByteArray log = "2026-12-16 first line\n<b>x</b>\nlast line\n";
        const QByteArray older = QByteArray("older line\n").repeated(5000);
        QVERIFY(m_bed->writeFile(QStringLiteral("ov1.log"), log));
        if (rotated)
            QVERIFY(m_bed->writeFile(QStringLiteral("ov1.log.1"), older));

        requestFromUser(message, false);
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->answers.userSent, 1, kLogWaitMs);
        QCOMPARE(m_bed->answers.errors, QStringList());

        const QList<QOvTestWebSite::Request>& requests = m_bed->site.requests();
        // Exactly the seed and the upload, with no repeats.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QCOMPARE(requests.at(0).target, QByteArray("/auto-login?userId=42"));
        QCOMPARE(requests.at(0).url.scheme(), QStringLiteral("https"));
        const QOvTestWebSite::Request& upload = requests.at(1);
        QCOMPARE(upload.method, QByteArray("POST"));
        // The origin form; the fake session signs by upper-casing the seed.
        QCOMPARE(upload.target, QByteArray("/redirect/files/1.0/Dana/sendlog?u=42&p=SEED-1&s=seed-1"));
        QCOMPARE(upload.url.scheme(), QStringLiteral("https"));

        QStringList names;
        // Names are lowered for the order and count checks; the exact spelling is compared further
        // down.
        for (const QByteArray& line : upload.headers)
            names << QString::fromLatin1(line.left(line.indexOf(':'))).toLower();
        QCOMPARE(names.mid(0, 5), (QStringList{"host", "content-type", "cache-control", "accept", "content-length"}));
        // More fields may follow the first five, but a second copy of one of these, say one added
        // by the network library, fails here.
        for (const QString& once : {"host", "content-type", "content-length"})
            QCOMPARE(names.count(once), 1);
        QCOMPARE(upload.headers.at(0), "Host: " + m_bed->site.host().toLatin1());
        QCOMPARE(upload.headers.at(1), QByteArray("Content-type: multipart/form-data; boundary=AaB03x"));
        QCOMPARE(upload.headers.at(2), QByteArray("Cache-Control: no-cache"));
        QCOMPARE(upload.headers.at(3), QByteArray("Accept: */*"));
        QCOMPARE(upload.headers.at(4), "Content-Length: " + QByteArray::number(upload.body.size()));

        ZipEntries expected{{QStringLiteral("ov1.log"), log}};
        if (rotated)
            expected << qMakePair(QStringLiteral("ov1.log.1"), older);
        QCOMPARE(uploadedZip(upload.body, message.toUtf8()), expected);

        // The signed address is a credential for the user's pages.
        m_bed->stop();
        // The comparison is case-sensitive, so the seed and its upper-case signature are both
        // searched for.
        for (const QString& line : m_bed->shell.logLines) {
            QVERIFY2(!line.contains(QLatin1String("seed-1")) && !line.contains(QLatin1String("SEED-1")),
                     qPrintable(line));
        }
    }

    // The server asks for the logs with the audit: the audit box goes up
    // and down, the dumps follow the logs in the zip by name, the audit
    // folder goes after the upload, and only the site's answer has the
    // core mark the request handled.
    void serverRequestWithTheAuditIsAcknowledgedAfterTheUpload()
    {
        QVERIFY(startBed());
        QVERIFY(m_bed->writeFile(QStringLiteral("ov1.log"), "now\n"));
        QVERIFY(m_bed->writeFile(QStringLiteral("ov1.log.1"), "before\n"));
        // The last value holds the answer back until releaseHeld(), which gives the test time to
        // look at the state between upload and answer.
        m_bed->site.setAnswer(QStringLiteral("sendlog"), {200, "ok", true});

        requestFromServer(QStringLiteral("ws-7"), QStringLiteral("ws-7"), true, true);
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 1, kLogWaitMs);
        QCOMPARE(m_bed->core.folders->auditCount(), 1);
        // The name is kept now because the folder is gone by the time the zip's entries are
        // compared.
        const QStringList audits = auditFolders();
        QCOMPARE(audits.size(), 1);
        // Sent but not answered: nothing acknowledged yet.
        m_bed->barrier();
        QCOMPARE(m_bed->core.log.callsTo(QStringLiteral("logSent")), QStringList());
        m_bed->site.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->core.log.callsTo(QStringLiteral("logSent")),
                                  QStringList{QStringLiteral("logSent(log/rec-1,ws-7)")}, kLogWaitMs);
        QCOMPARE(m_bed->answers.auditDialog, (QList<bool>{true, false}));
        QCOMPARE(m_bed->answers.userSent, 0);
        QCOMPARE(m_bed->answers.errors, QStringList());

        const QString audit = audits.first();
        const ZipEntries entries = uploadedZip(m_bed->site.requests().at(1).body, "Requested from server");
        QStringList names;
        for (const auto& entry : entries)
            names << entry.first;
        // Each dump is stored under its audit folder's name. The logs come first, so index 5 below
        // is the last of the four dumps.
        QCOMPARE(names, (QStringList{"ov1.log", "ov1.log.1", audit + "/dump.fs.xml", audit + "/dump.fsdb.xml",
                                     audit + "/dump.memory.xml", audit + "/dump.volume.xml"}));
        QCOMPARE(entries.at(0).second, QByteArray("now\n"));
        QCOMPARE(entries.at(5).second, QByteArray("<dump name=\"dump.volume.xml\"/>\n"));
        // The acknowledgement alone does not show that the request is over, so the folder is
        // looked for only after the sender reports the end.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->requestsEnded(), 1, kLogWaitMs);
        QCOMPARE(auditFolders(), QStringList());
    }

    // Requests the sender must not act on: nothing reaches the site and
    // nothing is acknowledged.
    void requestsThatSendNothing_data()
    {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<bool>("pending");
        // Each row breaks just one condition: here the request is pending but names another
        // workspace, in the next the workspace matches but nothing is pending.
        QTest::newRow("another computer's") << QStringLiteral("ws-other") << true;
        QTest::newRow("no longer pending") << QStringLiteral("ws-7") << false;
    }
    void requestsThatSendNothing()
    {
        QFETCH(QString, workspace);
        QFETCH(bool, pending);
        QVERIFY(startBed());
        QVERIFY(m_bed->writeFile(QStringLiteral("ov1.log"), "x\n"));
        requestFromServer(workspace, QStringLiteral("ws-7"), pending, false);
        // There is no effect to wait for when nothing should happen, so the barriers take the
        // place of a wait before the zero checks.
        m_bed->barrier();
        m_bed->barrier();
        QCOMPARE(m_bed->site.requests().size(), 0);
        QCOMPARE(m_bed->core.log.callsTo(QStringLiteral("logSent")), QStringList());
        QCOMPARE(m_bed->core.folders->auditCount(), 0);
    }

    // While one upload is under way a second request is dropped: the
    // site sees one seed request, and the server's request stays pending.
    void aRequestWhileBusyIsDropped()
    {
        QVERIFY(startBed());
        QVERIFY(m_bed->writeFile(QStringLiteral("ov1.log"), "x\n"));
        // Holding the seed's answer keeps the first request busy at its earliest step on the
        // network.
        m_bed->site.setAnswer(QStringLiteral("auto-login"), {200, "seed-1", true});
        requestFromUser(QStringLiteral("first"), false);
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 1, kLogWaitMs);
        // This request matches the workspace, is pending and asks for an audit, so only the busy
        // sender explains why no audit is written.
        requestFromServer(QStringLiteral("ws-7"), QStringLiteral("ws-7"), true, true);
        // Must come before releaseHeld(); otherwise the first upload could finish before the
        // second request is handled, and that one would then be served.
        m_bed->barrier();
        m_bed->site.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->answers.userSent, 1, kLogWaitMs);
        QCOMPARE(m_bed->site.count(QStringLiteral("auto-login")), 1);
        QCOMPARE(m_bed->site.count(QStringLiteral("sendlog")), 1);
        QCOMPARE(m_bed->core.folders->auditCount(), 0);
        QCOMPARE(m_bed->core.log.callsTo(QStringLiteral("logSent")), QStringList());
    }

    // Every way the upload can fail: the user hears why and may try
    // again; a server's request is not acknowledged, so it is asked again.
    void failuresTellTheUserAndLeaveTheServerUnacknowledged_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("user");
        QTest::addColumn<int>("requestsSeen");
        // The number is how many requests the site sees: 1 when the seed fails, 2 when the upload
        // itself fails, and 0 when the sender never gets through to the site.
        const QList<QPair<QString, int>> failures{{QStringLiteral("seed status 500"), 1},
                                                  {QStringLiteral("seed is an error page"), 1},
                                                  {QStringLiteral("upload status 500"), 2},
                                                  {QStringLiteral("closed port"), 0},
                                                  {QStringLiteral("signed out"), 0}};
        for (const auto& failure : failures) {
            // Every failure makes two rows, one asked by the user and one by the server, so ten in
            // all.
            QTest::newRow(qPrintable(failure.first + QStringLiteral(", user"))) << failure.first << true
                                                                               << failure.second;
            QTest::newRow(qPrintable(failure.first + QStringLiteral(", server"))) << failure.first << false
                                                                                 << failure.second;
        }
    }
    void failuresTellTheUserAndLeaveTheServerUnacknowledged()
    {
        QFETCH(QString, failure);
        QFETCH(bool, user);
        QFETCH(int, requestsSeen);
        // Only this failure must be known before the bed starts, as it changes the address given
        // to startBed(); the others are set up on the running bed.
        const bool closed = failure == QLatin1String("closed port");
        QVERIFY(startBed(closed ? QStringLiteral("127.0.0.1:%1").arg(closedPort()) : QString()));
        QVERIFY(m_bed->writeFile(QStringLiteral("ov1.log"), "x\n"));
        // The body here is a good seed, so the status alone must cause the failure. The next case
        // is the reverse: status 200 with a page in place of the seed.
        if (failure == QLatin1String("seed status 500"))
            m_bed->site.setAnswer(QStringLiteral("auto-login"), {500, "seed-1"});
        else if (failure == QLatin1String("seed is an error page"))
            m_bed->site.setAnswer(QStringLiteral("auto-login"), {200, "<!DOCTYPE HTML PUBLIC><html>no</html>"});
        else if (failure == QLatin1String("upload status 500"))
            m_bed->site.setAnswer(QStringLiteral("sendlog"), {500, "broken"});
        else if (failure == QLatin1String("signed out"))
            m_bed->shell.fakeSession = nullptr;

        if (user)
            requestFromUser(QStringLiteral("help"), false);
        else
            requestFromServer(QStringLiteral("ws-7"), QStringLiteral("ws-7"), true, false);
        // Waits for the end of the request, since a failure leaves userSent at 0 and a server's
        // request gives the user no error to wait for.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->requestsEnded(), 1, kLogWaitMs);
        QCOMPARE(m_bed->site.requests().size(), requestsSeen);
        // Queued answers reach the GUI thread after the sender ended.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(m_bed->answers.errors, user ? QStringList{QLatin1String(kConnectFailed)} : QStringList());
        QCOMPARE(m_bed->answers.userSent, 0);
        QCOMPARE(m_bed->answers.serverSent.size(), 0);
        QCOMPARE(m_bed->core.log.callsTo(QStringLiteral("logSent")), QStringList());
    }

    // A 2 GiB log (sparse) is zipped on the sender's thread: the GUI
    // keeps running meanwhile, and ending the plug-in stops the zip at once
    // and leaves no partial archive.
    void aHugeLogNeitherBlocksTheGuiNorTheEnd()
    {
        QVERIFY(startBed());
        {
            QFile log(m_bed->path(QStringLiteral("ov1.log")));
            QVERIFY(log.open(QIODevice::WriteOnly));
            // This is 2147483648 bytes, one more than a signed 32-bit number can hold, so the
            // shift has to be done in 64 bits.
            QVERIFY(log.resize(qint64(2) << 30));
        }
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&ticks]() { ++ticks; });
        timer.start(5);
        requestFromUser(QStringLiteral("big"), false);
        // The archive's appearance shows that zipping has begun; the ticks counted after it are
        // the ones that matter.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_bed->path(QStringLiteral("log.zip"))), kLogWaitMs);
        const int before = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 3, kLogWaitMs);
        m_bed->stop();
        // Checked directly, without a retry: the partial archive must be gone by the time stop()
        // returns.
        QVERIFY(!QFileInfo::exists(m_bed->path(QStringLiteral("log.zip"))));
        QCOMPARE(m_bed->site.count(QStringLiteral("sendlog")), 0);
        QFile::remove(m_bed->path(QStringLiteral("ov1.log")));
    }

    // The Audit action writes an audit and keeps it; no upload.
    void theAuditActionWritesAnAuditWithoutUploading()
    {
        QVERIFY(startBed());
        QMetaObject::invokeMethod(m_bed->sender(), "slot_getAudit", Qt::QueuedConnection);
        // The closing false shows the audit is over, so the count and the folder can be read after
        // it.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->answers.auditDialog, (QList<bool>{true, false}), kLogWaitMs);
        QCOMPARE(m_bed->core.folders->auditCount(), 1);
        QCOMPARE(auditFolders().size(), 1);
        const QString audit = m_bed->path(auditFolders().first());
        // The finished audit's folder is opened for the user as a local address, and unlike after
        // an upload it stays on disk.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->opened.urls(), QList<QUrl>{QUrl::fromLocalFile(audit)}, kLogWaitMs);
        QCOMPARE(m_bed->site.requests().size(), 0);
    }
};

OV1_GUI_TEST(QOvLogSenderTest)
#include "QOvLogSenderTest.moc"
