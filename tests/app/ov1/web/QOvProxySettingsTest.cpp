/*
 * These tests save and load proxy records and then look at the files on disk, to show where the
 * password ends up, with which rights, and which stored records are refused. Some write keys
 * straight through QSettings, to get states that a normal save would not produce. The helpers at
 * the top supply the sample record and read the file's raw bytes and mode.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QVariant>

#include "QOvGuiTest.h"
#include "QOvProxySettings.h"
#include "QOvProxyTestRecords.h"

namespace {

// Plain ASCII with nothing the INI format escapes, so a leak into the settings file would show up
// as these very bytes.
const char* const kStoredSecret = "pr0xy-S3cret!";

// The permission bits of a file as the system has them (QFileInfo maps them
// through the owner's view).
int fileMode(const QString& path)
{
    struct stat info {};
    // The -1 for a missing file equals no real mode, so a comparison with 0600 fails.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type: a regular file's 0100600 becomes 0600.
    return static_cast<int>(info.st_mode & 07777);
}

QByteArray settingsFileBytes()
{
    // Pending changes are written first, so that the bytes read are the current ones. A file that
    // cannot be opened gives an empty array.
    QSettings().sync();
    QFile file(QSettings().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QOvProxySettings fullRecord()
{
    return ov1ManualProxyRecord(QString::fromLatin1(kStoredSecret));
}

} // namespace

class QOvProxySettingsTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so no row sees the record of
    // the one before.
    void init() { ov1UseEmptyProxySettings(QStringLiteral("OvProxySettingsTest")); }

    void nothingStoredReadsTheDefaults()
    {
        const QOvProxySettings record = readProxySettings();
        QCOMPARE(record.enabled, false);
        // The two flags are independent: the proxy is off by default, yet automatic is already
        // true.
        QCOMPARE(record.automatic, true);
        QCOMPARE(record.port, 8080);
        QVERIFY(record.hostname.isEmpty() && record.username.isEmpty() && record.password.isEmpty() &&
                record.domain.isEmpty());
    }

    // The record comes back whole, but the password sits only in its own
    // file beside the settings file, which the user alone may read, and a
    // save that replaces it (as detection's save-back does) keeps it so.
    void passwordLivesOnlyInItsOwnFile()
    {
        QVERIFY(writeProxySettings(fullRecord()));
        QCOMPARE(readProxySettings(), fullRecord());

        const QByteArray stored = settingsFileBytes();
        // The host name must be found first; otherwise an empty or unread file would pass the
        // check for the missing password.
        QVERIFY(stored.contains("stored.example.net"));
        QVERIFY(!stored.contains(kStoredSecret));
        // Looks for the key itself, which also catches a password stored in some encoded form.
        QVERIFY(!QSettings().contains(QStringLiteral("HttpProxy/Password")));
        const QString passwordPath = proxyPasswordFilePath();
        QCOMPARE(QFileInfo(passwordPath).absolutePath(), QFileInfo(QSettings().fileName()).absolutePath());
        QCOMPARE(fileMode(passwordPath), 0600);

        // A file left with wider rights is replaced, not rewritten in place.
        QVERIFY(QFile::setPermissions(passwordPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // The record read back still carries the password, so saving it has to produce the
        // password file again, going from mode 0644 to 0600.
        QOvProxySettings detected = readProxySettings();
        detected.automatic = true;
        detected.hostname = QStringLiteral("detected.example.net");
        detected.port = 8888;
        QVERIFY(writeProxySettings(detected));
        QCOMPARE(readProxySettings(), detected);
        QCOMPARE(fileMode(passwordPath), 0600);
        QVERIFY(!settingsFileBytes().contains(kStoredSecret));
        // The wildcard and the hidden filter would also list a temporary or backup copy with a
        // similar name; exactly one file may remain.
        QCOMPARE(QDir(QFileInfo(passwordPath).absolutePath())
                     .entryList(QStringList{QStringLiteral("*proxy-password*")}, QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(passwordPath).fileName()});

        // No password, no file.
        detected.password.clear();
        QVERIFY(writeProxySettings(detected));
        QVERIFY(!QFile::exists(passwordPath));
        QVERIFY(readProxySettings().password.isEmpty());
    }

    // A password put into the settings file by hand is neither read nor kept.
    void passwordKeyInTheSettingsFileIsDropped()
    {
        QSettings().setValue(QStringLiteral("HttpProxy/Password"), QString::fromLatin1(kStoredSecret));
        QVERIFY(readProxySettings().password.isEmpty());
        QOvProxySettings record = fullRecord();
        // A different password, so that finding the first one afterwards can only mean that the
        // key written by hand survived.
        record.password = QStringLiteral("other");
        QVERIFY(writeProxySettings(record));
        QVERIFY(!settingsFileBytes().contains(kStoredSecret));
        QCOMPARE(readProxySettings().password, QStringLiteral("other"));
    }

    // A stored record the core cannot use is named in one line, and the line
    // never carries the password.
    void unusableStoredRecords_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("host");
        // A QVariant, because the settings file can hold text such as "abc" where a number
        // belongs.
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<bool>("usable");
        QTest::newRow("manual") << true << false << "proxy.example.net" << QVariant(3128) << true;
        QTest::newRow("port bounds") << true << false << "proxy.example.net" << QVariant(65535) << true;
        QTest::newRow("port text") << true << false << "proxy.example.net" << QVariant("abc") << false;
        QTest::newRow("port too high") << true << false << "proxy.example.net" << QVariant(70000) << false;
        // This row and the blank host have automatic set, so detection does not excuse a bad port
        // or host.
        QTest::newRow("port zero") << true << true << "proxy.example.net" << QVariant(0) << false;
        QTest::newRow("no host") << true << false << "" << QVariant(3128) << false;
        QTest::newRow("blank host") << true << true << "  " << QVariant(3128) << false;
        // With the proxy off, neither the empty host nor the text port makes the record unusable.
        QTest::newRow("off, junk kept") << false << false << "" << QVariant("abc") << true;
    }
    void unusableStoredRecords()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, automatic);
        QFETCH(QString, host);
        QFETCH(QVariant, port);
        QFETCH(bool, usable);
        // Saving a full record first puts a password in place, so the check that the reason does
        // not carry it has something to find. The keys are then overwritten one by one.
        QVERIFY(writeProxySettings(fullRecord()));
        QSettings settings;
        settings.setValue(QStringLiteral("HttpProxy/Enabled"), enabled);
        settings.setValue(QStringLiteral("HttpProxy/Auto"), automatic);
        settings.setValue(QStringLiteral("HttpProxy/Hostname"), host);
        settings.setValue(QStringLiteral("HttpProxy/Port"), port);
        settings.sync();

        const QString reason = readProxySettings().unusableReason();
        // An empty reason means usable: port 70000 must give some text, port 65535 none.
        QCOMPARE(reason.isEmpty(), usable);
        QVERIFY(!reason.contains(QLatin1String(kStoredSecret)));
        QVERIFY(!reason.contains(QLatin1Char('\n')));
    }
};

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
OV1_GUI_TEST(QOvProxySettingsTest)
#include "QOvProxySettingsTest.moc"
