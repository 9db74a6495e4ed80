/*
 * Tests a QOvStyleChoice without a dialog: it applies widget styles by name, and it reads and
 * writes style sheets as files in a folder handed to its constructor. Style, palette and style
 * sheet belong to the running application, so a test's changes would reach the next one; cleanup()
 * therefore takes the sheet off and returns to Fusion. Sheets go into a temporary folder made anew
 * for each test row. The tests with a table fetch their inputs from the matching _data() function.
 */
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "QOvPlastiqueStyle.h"
#include "QOvStyleChoice.h"
#include "QOvGuiTest.h"

// Q_OBJECT in a .cpp file needs the generated .moc included at the end; without it the class has
// no meta-object code to link, and the slots cannot be run as tests.
class QOvStyleChoiceTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void plastiqueKeepsInactiveSelectionVisible();
    void applyingStyleSetsItsPalette_data();
    void applyingStyleSetsItsPalette();
    void userSheetsLiveUnderTheGivenFolder();
    void writeRefusesReservedAndEscapingNames_data();
    void writeRefusesReservedAndEscapingNames();
    void oddSheetsLoadAsLatin1_data();
    void oddSheetsLoadAsLatin1();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_styleName;
};

void QOvStyleChoiceTest::init()
{
    // init() runs before each row of a table too, so a sheet written for one row is gone in the
    // next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_styleName = QApplication::style()->objectName();
}

void QOvStyleChoiceTest::cleanup()
{
    qApp->setStyleSheet(QString());
    QOvStyleChoice::applyStyle(QStringLiteral("Fusion"));
    // Destroying the QTemporaryDir deletes the folder and the sheets in it.
    m_dir.reset();
}

void QOvStyleChoiceTest::plastiqueKeepsInactiveSelectionVisible()
{
    QOvPlastiqueStyle style;
    const QPalette palette = style.standardPalette();
    QCOMPARE(palette.color(QPalette::Inactive, QPalette::Highlight), QColor(145, 141, 126));
    // The colour alone would also match a patterned brush, so the fill style is checked as well.
    QCOMPARE(palette.brush(QPalette::Inactive, QPalette::Highlight).style(), Qt::SolidPattern);
    // Only the inactive selection differs from the style it draws with.
    QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), style.baseStyle()->standardPalette().color(QPalette::Active, QPalette::Highlight));
    QVERIFY(QOvStyleChoice::styleKeys().contains(QStringLiteral("Plastique")));
}

void QOvStyleChoiceTest::applyingStyleSetsItsPalette_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<bool>("ours");

    QTest::newRow("shell's own") << QStringLiteral("Plastique") << true << true;
    QTest::newRow("platform's") << QStringLiteral("Windows") << true << false;
    QTest::newRow("unknown") << QStringLiteral("NoSuchStyle") << false << false;
}

void QOvStyleChoiceTest::applyingStyleSetsItsPalette()
{
    QFETCH(QString, name);
    QFETCH(bool, applied);
    QFETCH(bool, ours);

    QOvStyleChoice::applyStyle(QStringLiteral("Fusion"));
    // The address is compared just where the change is refused. After a successful change Qt may
    // have deleted this style.
    QStyle* before = QApplication::style();
    QCOMPARE(QOvStyleChoice::applyStyle(name), applied);
    if (!applied) {
        QCOMPARE(QApplication::style(), before);
        return;
    }
    // The cast gives null for a style of another class, so "Windows" yields false here and
    // "Plastique" true.
    QCOMPARE(qobject_cast<QOvPlastiqueStyle*>(QApplication::style()) != nullptr, ours);
    QCOMPARE(QApplication::palette().color(QPalette::Inactive, QPalette::Highlight),
             QApplication::style()->standardPalette().color(QPalette::Inactive, QPalette::Highlight));
    if (ours) {
        QCOMPARE(QApplication::palette().color(QPalette::Inactive, QPalette::Highlight), QColor(145, 141, 126));
        // Showing a widget makes the new style polish and paint something, beyond being installed.
        QLabel label(QStringLiteral("Plastique"));
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
    }
}

void QOvStyleChoiceTest::userSheetsLiveUnderTheGivenFolder()
{
    // Neither "data" nor "qss" exists yet, so the first writeSheet() has to create both levels.
    const QString folder = m_dir->path() + QStringLiteral("/data/qss");
    QOvStyleChoice choice(folder);
    // The shell ships no sheet: nothing built in, and no sheet to start with.
    QVERIFY(choice.builtInSheets().isEmpty());
    QCOMPARE(choice.sheetName, QOvStyleChoice::noneText());
    QCOMPARE(QOvStyleChoice::noneText(), QStringLiteral("(None)"));
    QVERIFY(choice.userSheets().isEmpty());
    QCOMPARE(choice.readSheet(QOvStyleChoice::noneText()), QString());
    // A sheet without a file reads as empty text, the same as "(None)"; the caller cannot tell the
    // two apart from the result.
    QCOMPARE(choice.readSheet(QStringLiteral("Missing")), QString());

    QVERIFY(choice.writeSheet(QStringLiteral("Dark"), QStringLiteral("QLabel { color: white; }")));
    QCOMPARE(choice.sheetPath(QStringLiteral("Dark")), folder + QStringLiteral("/Dark.qss"));
    QVERIFY(QFile::exists(folder + QStringLiteral("/Dark.qss")));
    QCOMPARE(choice.userSheets(), QStringList{QStringLiteral("Dark")});
    QCOMPARE(choice.readSheet(QStringLiteral("Dark")), QStringLiteral("QLabel { color: white; }"));
    // Not the current directory.
    QVERIFY(!QFile::exists(QStringLiteral("qss/Dark.qss")));
}

void QOvStyleChoiceTest::writeRefusesReservedAndEscapingNames_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("none text") << QStringLiteral("(None)");
    QTest::newRow("empty") << QString();
    QTest::newRow("parent folder") << QStringLiteral("../outside");
    QTest::newRow("back slash") << QStringLiteral("..\\outside");
    QTest::newRow("dot dot") << QStringLiteral("..");
}

void QOvStyleChoiceTest::writeRefusesReservedAndEscapingNames()
{
    QFETCH(QString, name);

    const QString folder = m_dir->path() + QStringLiteral("/data/qss");
    QOvStyleChoice choice(folder);
    QVERIFY(!choice.writeSheet(name, QStringLiteral("QLabel {}")));
    // This is where "../outside" would land: from data/qss one level up, with ".qss" added, gives
    // data/outside.qss.
    QVERIFY(!QFile::exists(m_dir->path() + QStringLiteral("/data/outside.qss")));
    QVERIFY(choice.userSheets().isEmpty());
}

void QOvStyleChoiceTest::oddSheetsLoadAsLatin1_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QByteArray large;
    const QByteArray rule("QLabel#label12345 { color: rgb(10, 20, 30); padding: 2px; }\n");
    while (large.size() < 5 * 1024 * 1024)
        large += rule;
    QByteArray binary(256 * 64, '\0');
    // 7919 is odd, so the low byte takes all 256 values once in each run of 256 bytes, zero
    // included: it starts 0x00, 0xef, 0xde.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919) & 0xff);
    QTest::newRow("5 MB") << large;
    QTest::newRow("not text") << binary;
    QTest::newRow("invalid UTF-8") << QByteArray("QLabel { font-family: \"\xff\xfe\xc3\"; }");
}

void QOvStyleChoiceTest::oddSheetsLoadAsLatin1()
{
    QFETCH(QByteArray, bytes);

    // The file is written directly and not through writeSheet(), so the exact bytes are on disk.
    // QFile does not create folders, hence mkpath() first.
    const QString folder = m_dir->path() + QStringLiteral("/qss");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/Odd.qss"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    // Closing flushes the buffered bytes before readSheet() opens the same file.
    file.close();

    QOvStyleChoice choice(folder);
    const QString text = choice.readSheet(QStringLiteral("Odd"));
    // One character per byte, every byte kept.
    QCOMPARE(text.size(), bytes.size());
    QCOMPARE(text.toLatin1(), bytes);

    // Applying it leaves the program standing.
    qApp->setStyleSheet(text);
    QLabel label(QStringLiteral("after"));
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    qApp->setStyleSheet(QString());
}

OV1_GUI_TEST(QOvStyleChoiceTest)
#include "QOvStyleChoiceTest.moc"
