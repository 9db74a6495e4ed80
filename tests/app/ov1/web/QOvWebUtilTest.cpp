/*
 * Runs the web helpers against a local test site and records the addresses they open. A signed
 * page takes two steps: a seed is fetched from the site's auto-login page, then built into the
 * page address, which is either opened in the browser or fetched by the seeded request. Network
 * results arrive through the event loop, so the tests wait for a recorded address or a finished
 * signal, whose first argument is true on failure and whose second is the text. Each test gets its
 * own bed of site, shell and recorder.
 */
#include <memory>

#include <QBuffer>
#include <QCoreApplication>
#include <QMap>
#include <QNetworkRequest>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include "QOvGuiTest.h"
#include "QOvHttpUtil.h"
#include "QOvProxySettings.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSeededHttpUtil.h"
#include "QOvUiUtil.h"
#include "QOvWebTestBed.h"
#include "QOvWebUtil.h"

// Lets an Answer travel through QVariant, which the addColumn and QFETCH of the gotoWeb table
// need.
Q_DECLARE_METATYPE(QOvTestWebSite::Answer)

namespace {

// Upper limit for each wait; the waiting macros return as soon as their condition holds.
constexpr int kWebWaitMs = 10000;

// A loopback port nobody listens on: bound, then given back.
quint16 refusedPort()
{
    // Port 0 lets the system pick a free port. The server closes when it goes out of scope, so a
    // later connection is refused as long as no other program takes the port in between.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class QOvWebUtilTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QOvWebTestBed> m_bed;

    void signIn(int userId = 12, const std::wstring& displayName = L"Ann Lee") { m_bed->signIn(userId, displayName); }

    // Builds the expectation with the code under test and the current session, so callers check
    // which seed, page and suffix were used. The exact form of the address is pinned by the
    // webPageUrl table.
    QString expectedPage(const QString& seed, const QString& pageKey, const QString& suffix)
    {
        return m_bed->shell.webUtil()->webPageUrl(seed, pageKey, suffix);
    }

private slots:
    void init()
    {
        m_bed = std::make_unique<QOvWebTestBed>();
        QVERIFY(m_bed->start(QStringLiteral("OvWebUtilTest")));
        // Points into the bed, so it is valid only as long as m_bed is; cleanup() depends on that.
        uiLogger = &m_bed->shell;
    }

    void cleanup()
    {
        // Cleared before the bed goes, as the shell it points to is destroyed by the reset.
        uiLogger = nullptr;
        m_bed.reset();
    }

    void webPageUrl_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<int>("userId");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("pageKey");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("expected");
        // HOST is a placeholder: the site's host is known only at run time, and webPageUrl() puts
        // it in before comparing.
        const QString base = QStringLiteral("http://HOST/redirect/files/1.0/");
        // The seed goes into the address twice, upper-cased as p and unchanged as s, so ab12 gives
        // p=AB12&s=ab12.
        QTest::newRow("plain") << "ab12" << 12 << "Ann" << "files" << ""
                               << base + "Ann/files?u=12&p=AB12&s=ab12";
        // A seed that begins like an HTML document is taken for an error page and gives an empty
        // address, in either letter case.
        QTest::newRow("error page") << "<!DOCTYPE HTML PUBLIC \"-//W3C\">" << 12 << "Ann" << "files" << "" << "";
        QTest::newRow("error page, lower case") << "<!doctype html><html>" << 12 << "Ann" << "files" << "" << "";
        QTest::newRow("empty seed") << "" << 12 << "Ann" << "files" << "" << "";
        // The id is written as an unsigned 32-bit number, so -1 becomes 4294967295, which is 2^32
        // - 1.
        QTest::newRow("no login") << "s" << -1 << "Ann" << "home" << ""
                                  << base + "Ann/home?u=4294967295&p=S&s=s";
        // A name or seed holding the address's own separators stays one value.
        QTest::newRow("separators encoded") << "a&b=c#d" << 3 << "a/b?c" << "myaccount" << ""
                                            << base + "a%2Fb%3Fc/myaccount?u=3&p=A%26B%3DC%23D&s=a%26b%3Dc%23d";
        // The suffix is appended as it stands, keeping its & and =, while the blank in the name
        // turns into %20. Callers must therefore encode suffix values themselves, as querySuffix
        // does.
        QTest::newRow("blank in name") << "x" << 3 << "Ann Lee" << "files" << "&fid=42"
                                       << base + "Ann%20Lee/files?u=3&p=X&s=x&fid=42";
    }

    void webPageUrl()
    {
        QFETCH(QString, seed);
        QFETCH(int, userId);
        QFETCH(QString, displayName);
        QFETCH(QString, pageKey);
        QFETCH(QString, suffix);
        QFETCH(QString, expected);
        // The session supplies both the id and the name in the address, so it has to be set before
        // the address is built.
        signIn(userId, displayName.toStdWString());
        expected.replace(QLatin1String("HOST"), m_bed->site.host());
        QCOMPARE(m_bed->shell.webUtil()->webPageUrl(seed, pageKey, suffix), expected);
    }

    void querySuffixListsNamesInOrderAndEncodesValues()
    {
        QCOMPARE(QOvWebUtil::querySuffix({}), QString());
        // QMap iterates in key order, so fid comes before wid although it was inserted second.
        const QMap<QString, QString> ids{{"wid", "7"}, {"fid", "42"}};
        QCOMPARE(QOvWebUtil::querySuffix(ids), QStringLiteral("&fid=42&wid=7"));
        // Encoding the comma, &, = and # keeps this one value: its "wid=9" cannot become a
        // parameter of its own.
        const QMap<QString, QString> hostile{{"fileids", "1,2&wid=9#x"}};
        QCOMPARE(QOvWebUtil::querySuffix(hostile), QStringLiteral("&fileids=1%2C2%26wid%3D9%23x"));
    }

    // The seed and its signed value travel over https unless the setting
    // names plain http; no session gives no signed address at all.
    void addressesUseTheAdminSchemeAndNeedASession()
    {
        // Removing the setting exposes the default; the address tables above expect plain http
        // instead.
        QSettings().remove(QStringLiteral("Web/AdminScheme"));
        QVERIFY(m_bed->shell.webUtil()->webPageUrl("s", "files", "").startsWith("https://" + m_bed->site.host() + "/"));
        QCOMPARE(m_bed->shell.webUtil()->redirectUrl("signup"), "https://" + m_bed->site.host() + "/redirect/files/1.0/signup");
        // A scheme other than http falls back to https, and the next check shows that the letter
        // case of the setting does not matter.
        QSettings().setValue(QStringLiteral("Web/AdminScheme"), QStringLiteral("ftp"));
        QCOMPARE(QOvWebUtil::adminScheme(), QStringLiteral("https"));
        QSettings().setValue(QStringLiteral("Web/AdminScheme"), QStringLiteral("HTTP"));
        QCOMPARE(QOvWebUtil::adminScheme(), QStringLiteral("http"));
        // The seed is still usable here, so the empty result comes from the absent session alone.
        m_bed->shell.fakeSession = nullptr;
        QCOMPARE(m_bed->shell.webUtil()->webPageUrl("s", "files", ""), QString());
    }

    void gotoWebOpensTheSignedPageOrThePublicSite_data()
    {
        QTest::addColumn<QOvTestWebSite::Answer>("seedAnswer");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("signedPage");
        QTest::addColumn<QString>("logged");
        QTest::newRow("good seed") << QOvTestWebSite::Answer{200, "seed-7", false} << false << true << "";
        // The request itself succeeds here and the body is what disqualifies the seed, so this row
        // expects the public site but names no log line.
        QTest::newRow("error page seed")
            << QOvTestWebSite::Answer{200, "<!DOCTYPE HTML><html>oops</html>", false} << false << false << "";
        // The body would be a usable seed, which proves that the status alone rejects it.
        QTest::newRow("status 500") << QOvTestWebSite::Answer{500, "seed-7", false} << false << false << "status 500";
        QTest::newRow("status 404") << QOvTestWebSite::Answer{404, "", false} << false << false << "status 404";
        // One byte over the limit: 64 * 1024 + 1 = 65537 is refused, while the next row's 65536
        // bytes still count as a seed.
        QTest::newRow("over 64 KiB") << QOvTestWebSite::Answer{200, QByteArray(64 * 1024 + 1, 'a'), false} << false
                                     << false << "longer than 65536 bytes";
        QTest::newRow("exactly 64 KiB") << QOvTestWebSite::Answer{200, QByteArray(64 * 1024, 'a'), false} << false
                                        << true << "";
        // The Answer is a mere filler, since the request goes to a port without a listener and
        // does not reach the site.
        QTest::newRow("refused connection") << QOvTestWebSite::Answer{} << true << false << "failed";
    }

    void gotoWebOpensTheSignedPageOrThePublicSite()
    {
        QFETCH(QOvTestWebSite::Answer, seedAnswer);
        QFETCH(bool, refused);
        QFETCH(bool, signedPage);
        QFETCH(QString, logged);
        m_bed->site.setAnswer("auto-login", seedAnswer);
        if (refused)
            m_bed->shell.adminHost = QStringLiteral("127.0.0.1:%1").arg(refusedPort());

        const QMap<QString, QString> parameters{{"wid", "7"}, {"fid", "42"}};
        m_bed->shell.webUtil()->gotoWeb(&parameters, "files");
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->opened.urls().size(), 1, kWebWaitMs);
        // Compared in encoded form, because a decoded address could hide a missing or doubled
        // percent escape.
        const QString opened = QString::fromLatin1(m_bed->opened.urls().first().toEncoded());
        if (signedPage) {
            QCOMPARE(opened, expectedPage(QString::fromLatin1(seedAnswer.body), "files", "&fid=42&wid=7"));
        } else {
            QCOMPARE(opened, QOvWebUtil::fallbackUrl());
        }
        // A refused row sends nothing to the site, so its request list would be empty and first()
        // must not be called on it.
        if (!refused) {
            QCOMPARE(m_bed->site.count("auto-login"), 1);
            QCOMPARE(m_bed->site.requests().first().url.query(), QStringLiteral("userId=12"));
        }
        // An empty text means the row makes no claim about the log, not that the log has to be
        // empty.
        if (!logged.isEmpty()) {
            QCOMPARE(m_bed->shell.logLines.size(), 1);
            QVERIFY2(m_bed->shell.logLines.first().startsWith("QOvHttpUtil: ") &&
                         m_bed->shell.logLines.first().contains(logged),
                     qPrintable(m_bed->shell.logLines.first()));
        }
    }

    void gotoWebWithoutSessionOrSeedOpensAtOnce()
    {
        // Passing false asks for the unsigned address, so no seed is fetched and the page opens
        // directly. The second call wants a seed but has no session, and goes to the fallback
        // address.
        m_bed->shell.webUtil()->gotoWeb(nullptr, "restoreFiles", false);
        m_bed->shell.fakeSession = nullptr;
        m_bed->shell.webUtil()->gotoWeb(nullptr, "files");
        // Compared without waiting: both addresses have to be recorded by the time gotoWeb
        // returns.
        QCOMPARE(m_bed->opened.urls().size(), 2);
        QCOMPARE(m_bed->opened.urls().at(0).toString(), "http://" + m_bed->site.host() + "/redirect/files/1.0/restoreFiles");
        QCOMPARE(m_bed->opened.urls().at(1).toString(), QOvWebUtil::fallbackUrl());
        // Gives a request started by mistake a chance to reach the site before its absence is
        // checked.
        QCoreApplication::processEvents();
        QVERIFY(m_bed->site.requests().isEmpty());
    }

    void sendFilesTakesAtMostFifty()
    {
        // Has to be in place before sendFiles, whose refusal is reported through a message box
        // that is then read back here.
        QOvScriptedBoxSeam boxes;
        QStringList ids;
        // 51 ids are one more than allowed; dropping the last one below leaves exactly 50, the
        // largest accepted number.
        for (int i = 1; i <= 51; ++i)
            ids << QString::number(i);
        QVERIFY(!m_bed->shell.webUtil()->sendFiles(ids));
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("Cannot Send Files"));
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("You cannot send more than 50 files at the same time.  "
                                                            "Please select a smaller number of files and try again."));

        ids.removeLast();
        QVERIFY(m_bed->shell.webUtil()->sendFiles(ids));
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->opened.urls().size(), 1, kWebWaitMs);
        // The ids form a single parameter in list order, each comma encoded as %2C. The number
        // after an escape is the id, so %2C2 is a comma followed by 2.
        QVERIFY(m_bed->opened.urls().first().toEncoded().endsWith("&fileids=1%2C2%2C3%2C4%2C5%2C6%2C7%2C8%2C9%2C10%2C11%2C"
                                                               "12%2C13%2C14%2C15%2C16%2C17%2C18%2C19%2C20%2C21%2C22%"
                                                               "2C23%2C24%2C25%2C26%2C27%2C28%2C29%2C30%2C31%2C32%2C33%"
                                                               "2C34%2C35%2C36%2C37%2C38%2C39%2C40%2C41%2C42%2C43%2C44%"
                                                               "2C45%2C46%2C47%2C48%2C49%2C50"));
        // Still the one box from the refusal, so the accepted call showed none.
        QCOMPARE(boxes.boxes().size(), 1);
    }

    void seededRequestFetchesThePage()
    {
        QOvSeededHttpUtil request(&m_bed->shell);
        QSignalSpy finished(&request, &QOvSeededHttpUtil::sig_httpRequestFinished);
        // True only says that the request was started; the outcome arrives later through the
        // signal.
        QVERIFY(request.request("pricequery", "&proposedTotalBytes=11"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWebWaitMs);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("page:pricequery"));
        // The seed request comes first and the page second, which is why the page is read at index
        // 1.
        QCOMPARE(m_bed->site.requests().size(), 2);
        const QOvTestWebSite::Request& page = m_bed->site.requests().at(1);
        // Without a setAnswer the site's seed in this test is seed-1, and the page address has to
        // be signed with it.
        QCOMPARE(QString::fromLatin1(page.url.toEncoded()), expectedPage("seed-1", "pricequery", "&proposedTotalBytes=11"));
    }

    // An unusable seed ends the request: the page is never asked for.
    void seededRequestStopsAfterABadSeed()
    {
        m_bed->site.setAnswer("auto-login", {200, "<!DocType Html>", false});
        QOvSeededHttpUtil request(&m_bed->shell);
        QSignalSpy finished(&request, &QOvSeededHttpUtil::sig_httpRequestFinished);
        QVERIFY(request.request("getcarriers", ""));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWebWaitMs);
        QCOMPARE(finished.first().at(0).toBool(), true);
        // The text of the rejected seed answer is not passed on to the receiver.
        QCOMPARE(finished.first().at(1).toString(), QString());
        // The finished signal has already come, so a page request sent after it would show up only
        // once further events have run.
        QCoreApplication::processEvents();
        QCOMPARE(m_bed->site.requests().size(), 1);
    }

    void seededRequestNeedsSessionAndHost()
    {
        QOvSeededHttpUtil noShell(nullptr);
        QVERIFY(!noShell.request("getcarriers", ""));
        m_bed->shell.fakeSession = nullptr;
        QOvSeededHttpUtil noSession(&m_bed->shell);
        QVERIFY(!noSession.request("getcarriers", ""));
        // Puts the session back, so that the empty host is the only thing missing in the last
        // case.
        signIn();
        m_bed->shell.adminHost.clear();
        QOvSeededHttpUtil noHost(&m_bed->shell);
        QVERIFY(!noHost.request("getcarriers", ""));
        QCoreApplication::processEvents();
        QVERIFY(m_bed->site.requests().isEmpty());
    }

    // Answers held and given back in the opposite order still reach the
    // request that asked.
    void overlappingRequestsEachGetTheirOwnAnswer()
    {
        // The last field holds the page answers back. The seed answers are not held, so both
        // requests can get as far as their pages.
        m_bed->site.setAnswer("getcarriers", {200, "carriers", true});
        m_bed->site.setAnswer("pricequery", {200, "offer", true});
        QOvSeededHttpUtil first(&m_bed->shell);
        QOvSeededHttpUtil second(&m_bed->shell);
        QSignalSpy firstDone(&first, &QOvSeededHttpUtil::sig_httpRequestFinished);
        QSignalSpy secondDone(&second, &QOvSeededHttpUtil::sig_httpRequestFinished);
        QVERIFY(first.request("getcarriers", ""));
        QVERIFY(second.request("pricequery", ""));
        // Both pages have to be pending at once; releasing after only the first would not test an
        // overlap.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 2, kWebWaitMs);
        m_bed->site.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(firstDone.size() == 1 && secondDone.size() == 1, kWebWaitMs);
        QCOMPARE(firstDone.first().at(1).toString(), QStringLiteral("carriers"));
        QCOMPARE(secondDone.first().at(1).toString(), QStringLiteral("offer"));
    }

    // The log upload's way: a request the caller builds, completed alike.
    void callersOwnRequestTakesTheSamePath()
    {
        QOvHttpUtil upload;
        QSignalSpy finished(&upload, &QOvHttpUtil::sig_httpRequestFinished);
        QBuffer body;
        body.setData("log bytes");
        // The buffer must be open for reading before it is sent, and has to stay alive until the
        // request has finished, since the body is read from it while sending.
        body.open(QIODevice::ReadOnly);
        QNetworkRequest request(QUrl("http://" + m_bed->site.host() + "/upload"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        QVERIFY(upload.send(request, "POST", &body));
        // One object carries one request at a time: a second is refused while the first is running
        // and must not disturb it. The single request counted below confirms that.
        QVERIFY(!upload.get("http://" + m_bed->site.host() + "/other"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWebWaitMs);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("page:/upload"));
        QCOMPARE(m_bed->site.requests().size(), 1);
        QCOMPARE(m_bed->site.requests().first().method, QByteArray("POST"));
        QCOMPARE(m_bed->site.requests().first().body, QByteArray("log bytes"));
    }

    // The saved proxy carries the requests from the next one on: the site,
    // acting as the proxy, sees the whole address of a host nobody listens on.
    void savedProxyCarriesTheRequest()
    {
        QOvHttpUtil direct;
        QSignalSpy directDone(&direct, &QOvHttpUtil::sig_httpRequestFinished);
        QVERIFY(direct.get("http://" + m_bed->site.host() + "/auto-login?userId=5"));
        QTRY_COMPARE_WITH_TIMEOUT(directDone.size(), 1, kWebWaitMs);
        // A direct request names only the path and query; a proxied one names the whole address.
        // This difference is what the test relies on.
        QCOMPARE(m_bed->site.requests().first().target, QByteArray("/auto-login?userId=5"));

        QOvProxySettings proxy;
        proxy.enabled = true;
        // Manual mode, so that the host and port given below are the ones used.
        proxy.automatic = false;
        proxy.hostname = QStringLiteral("127.0.0.1");
        proxy.port = m_bed->site.port();
        QVERIFY(writeProxySettings(proxy));
        // Nothing listens at this address, so an answer can only have come by way of the proxy.
        const QString target = QStringLiteral("http://127.0.0.1:%1/auto-login?userId=5").arg(refusedPort());
        QOvHttpUtil request;
        QSignalSpy finished(&request, &QOvHttpUtil::sig_httpRequestFinished);
        QVERIFY(request.get(target));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWebWaitMs);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("seed-1"));
        QCOMPARE(QString::fromLatin1(m_bed->site.requests().last().target), target);
    }
};

OV1_GUI_TEST(QOvWebUtilTest)
#include "QOvWebUtilTest.moc"
