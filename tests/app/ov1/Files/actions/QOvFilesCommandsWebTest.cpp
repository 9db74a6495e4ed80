/*
 * Runs web commands of QOvFilesCommands against a loopback site and checks which page and
 * parameters reach the browser. WebBed points the shell's admin host at that site, and
 * QOvOpenedUrls collects the URLs. The table test opens a folder or the computer, sets the
 * selection, runs the command and reads the result through waitPage, in that order, because ids
 * are taken from what is open and selected. Other tests cover the cutting of ids, commands that
 * open nothing and the online help address.
 */
#include <functional>

#include <QCoreApplication>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include "QOvCommandsTestBed.h"
#include "QOvGuiTest.h"
#include "QOvOpenedUrls.h"
#include "QOvTestWebSite.h"
#include "QOvWebUtil.h"

namespace {

using Rows = QList<QPair<QString, QOvDetailsRowSpec>>;
using Command = std::function<void(QOvFilesCommands&)>;

// The commands test bed signed in against the loopback site, the browser
// replaced by a list.
struct WebBed : QOvCommandsTestBed {
    WebBed()
    {
        // A default-built QSettings finds its store by the organization name, so the name has to
        // be set first. Otherwise clear() would empty a store that belongs to something else.
        QCoreApplication::setOrganizationName(QStringLiteral("OvFilesCommandsWebTest"));
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("Web/AdminScheme"), QStringLiteral("http"));
        started = site.start();
        files.shell.adminHost = site.host();
    }
    // The page the browser was sent to and its parameters other than the
    // sign-in's own.
    bool waitPage(QString* page, QMap<QString, QString>* parameters)
    {
        // Nothing may have been opened yet when a command returns, so this runs the event loop for
        // up to ten seconds. On a timeout both outputs stay as they were.
        if (!QTest::qWaitFor([this] { return !opened.urls().isEmpty(); }, 10000))
            return false;
        const QUrl url = opened.urls().first();
        *page = url.path().section(QLatin1Char('/'), -1);
        // Values are compared decoded, so an encoded fileids=a%2Cb comes out as a,b. A name that
        // occurs twice keeps its last value.
        for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            if (item.first != QLatin1String("u") && item.first != QLatin1String("p") &&
                item.first != QLatin1String("s"))
                parameters->insert(item.first, item.second);
        }
        return true;
    }

    QOvTestWebSite site;
    QOvOpenedUrls opened;
    // QVERIFY in a constructor would only leave the constructor and let the test run on, so the
    // result of start() is kept here for the test function to check.
    bool started = false;
};

} // namespace

// Lets QVariant hold a Command, which addColumn and QFETCH need to carry the lambdas from the
// table to the test. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Command)

// The commands that open the account's web pages: each page key with the
// ids the site takes (the last part of each), signed in through the
// site's seed.
class QOvFilesCommandsWebTest : public QObject
{
    Q_OBJECT

private slots:
    void lastIdPart_data()
    {
        // A slash in first position doesn't separate anything: /f/docs/a.txt is cut at its last
        // slash, at index 7, while /abc stays whole.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("part");
        QTest::newRow("path") << "/f/docs/a.txt" << "a.txt";
        QTest::newRow("no slash") << "abc" << "abc";
        QTest::newRow("leading slash only") << "/abc" << "/abc";
        QTest::newRow("empty") << "" << "";
    }
    void lastIdPart()
    {
        QFETCH(QString, id);
        QFETCH(QString, part);
        QCOMPARE(QOvFilesCommands::lastIdPart(id), part);
    }

    void pages_data()
    {
        // Parameters are written name=value, sorted by name and joined by single spaces, the form
        // pages() builds. An empty string means none beyond the sign-in's own.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("parameters");

        const QString docs = QOvCommandsTestBed::docs();
        QTest::newRow("home") << docs << QStringList() << Command([](QOvFilesCommands& c) { c.openWebPage("home"); })
                              << "home" << "";
        QTest::newRow("view online, folder")
            << QOvCommandsTestBed::sub() << QStringList() << Command([](QOvFilesCommands& c) { c.viewOnline(); })
            << "files" << "fid=sub wid=here";
        // On the computer's page the selected row supplies fid, and the value is the folder's id
        // docs, not its shown name Documents. With nothing selected, the next row expects no ids
        // at all.
        QTest::newRow("view online, computer")
            << QOvCommandsTestBed::here() << QStringList{"Documents"}
            << Command([](QOvFilesCommands& c) { c.viewOnline(); }) << "files" << "fid=docs wid=here";
        QTest::newRow("view online, computer, nothing selected")
            << QOvCommandsTestBed::here() << QStringList() << Command([](QOvFilesCommands& c) { c.viewOnline(); })
            << "files" << "";
        QTest::newRow("photo gallery") << docs << QStringList()
                                       << Command([](QOvFilesCommands& c) { c.photoGallery(); }) << "albums"
                                       << "aid=docs";
        QTest::newRow("versions") << docs << QStringList{"a"} << Command([](QOvFilesCommands& c) { c.versions(); })
                                  << "fileversion" << "fid=docs fileids=a";
        // An empty argument stands for the open folder, so fid is docs; a given id wins over it,
        // and /f/docs/F is sent as F.
        QTest::newRow("share folder, current")
            << docs << QStringList() << Command([](QOvFilesCommands& c) { c.shareFolder(QString()); })
            << "sharefolder" << "fid=docs wid=here";
        QTest::newRow("share folder, menu entry")
            << docs << QStringList() << Command([](QOvFilesCommands& c) { c.shareFolder("/f/docs/F"); })
            << "sharefolder" << "fid=F wid=here";
        QTest::newRow("share album") << docs << QStringList()
                                     << Command([](QOvFilesCommands& c) { c.shareAlbum("/f/docs/F"); })
                                     << "sharealbum" << "aid=F";
        QTest::newRow("share options") << docs << QStringList()
                                       << Command([](QOvFilesCommands& c) { c.editShareOptions(QString()); })
                                       << "sharefolderprop" << "fid=docs";
        QTest::newRow("send files") << docs << QStringList{"a", "b"}
                                    << Command([](QOvFilesCommands& c) { c.sendFiles(); }) << "sendfiles"
                                    << "fileids=a,b";
    }

    void pages()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, selected);
        QFETCH(Command, command);
        QFETCH(QString, page);
        QFETCH(QString, parameters);

        WebBed bed;
        QVERIFY(bed.started);
        QVERIFY(bed.waitActive());
        QOvDetailsRowSpec folderSpec;
        folderSpec.folder = true;
        if (folder == QOvCommandsTestBed::here()) {
            bed.openComputer(folder);
            QVERIFY(bed.row(QStringLiteral("Documents")).isValid());
        } else {
            bed.open(folder, {{QStringLiteral("a"), {}}, {QStringLiteral("b"), {}}, {QStringLiteral("F"), folderSpec}});
        }
        bed.focusList(selected);
        command(*bed.commands);

        QString shown;
        QMap<QString, QString> sent;
        QVERIFY(bed.waitPage(&shown, &sent));
        QCOMPARE(shown, page);
        // QMap iterates in ascending key order whatever the order in the URL, so fid comes before
        // fileids (d sorts before l) and the table can hold one fixed string.
        QStringList pairs;
        for (auto it = sent.constBegin(); it != sent.constEnd(); ++it)
            pairs << it.key() + QLatin1Char('=') + it.value();
        QCOMPARE(pairs.join(QLatin1Char(' ')), parameters);
        QCOMPARE(bed.site.count(QStringLiteral("auto-login")), 1);
        QVERIFY(bed.boxes.boxes().isEmpty());
    }

    // A folder among the files to send is refused with a word and no page;
    // the versions of a folder open nothing either.
    void nothingToOpen()
    {
        WebBed bed;
        QVERIFY(bed.started);
        QVERIFY(bed.waitActive());
        QOvDetailsRowSpec folderSpec;
        folderSpec.folder = true;
        bed.open(QOvCommandsTestBed::docs(), {{QStringLiteral("a"), {}}, {QStringLiteral("F"), folderSpec}});
        bed.focusList({"a", "F"});
        bed.commands->sendFiles();
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().first().kind, QOvBoxSeam::Information);
        QCOMPARE(bed.boxes.boxes().first().title, QStringLiteral("Cannot Send Folders"));
        QCOMPARE(bed.boxes.boxes().first().text,
                 QStringLiteral("You cannot send folders at this time. Try opening the folder and sending multiple "
                                "files."));
        bed.focusList({"F"});
        // That nothing opens can't be waited for, so the home page requested next serves as a
        // marker: a page opened by versions() would be first in the list or make its size 2.
        bed.commands->versions();
        // A page asked for after them is the first and only one to open.
        bed.commands->openWebPage(QStringLiteral("home"));
        QString shown;
        QMap<QString, QString> sent;
        QVERIFY(bed.waitPage(&shown, &sent));
        QCOMPARE(shown, QStringLiteral("home"));
        QCOMPARE(bed.opened.urls().size(), 1);
        QCOMPARE(bed.site.count(QStringLiteral("auto-login")), 1);
    }

    // Online help opens the tutorial on the admin host of the arguments,
    // the built-in one without.
    void onlineHelp()
    {
        WebBed bed;
        QVERIFY(bed.waitActive());
        // Replaces the loopback host before the call. Both URLs are compared right after the
        // calls, without waiting, so onlineHelp() has to open them before it returns.
        bed.files.shell.adminHost = QStringLiteral("admin.example.net");
        bed.commands->onlineHelp();
        bed.files.shell.adminHost.clear();
        bed.commands->onlineHelp();
        QCOMPARE(bed.opened.urls(),
                 (QList<QUrl>{QUrl(QStringLiteral("http://admin.example.net/products/tutorial/overview")),
                              QUrl(QStringLiteral("http://www.orvantide.com/products/tutorial/overview"))}));
    }
};

OV1_GUI_TEST(QOvFilesCommandsWebTest)
#include "QOvFilesCommandsWebTest.moc"
