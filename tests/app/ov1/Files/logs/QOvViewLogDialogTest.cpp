#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFragment>

#include "QOvFakeShell.h"
#include "QOvGuiTest.h"
#include "QOvViewLogDialog.h"

namespace {

constexpr qint64 kTail = 262144;

// A log of exactly size bytes: a first line of its own, then lines of
// 63 characters and a line feed, the last line cut to fit.
QByteArray logOfSize(qint64 size, const QByteArray& firstLine)
{
    QByteArray bytes = firstLine + "\n";
    int n = 0;
    while (bytes.size() < size)
        bytes += QByteArray::number(n++).rightJustified(63, '.') + "\n";
    bytes.truncate(static_cast<int>(size));
    return bytes;
}

} // namespace

class QOvViewLogDialogTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QOvFakeShell m_shell;

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(m_dir.path()).absoluteFilePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

private slots:
    // What the viewer shows of a log: the whole of one up to the limit,
    // the end of a longer one from its first whole line, every line ended.
    void showsTheEndOfTheLog_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("expected");
        const QByteArray exact = logOfSize(kTail, "first line");
        QTest::newRow("exactly the limit") << exact << QString::fromLatin1(exact) + QLatin1Char('\n');
        const QByteArray longer = logOfSize(kTail + 1, "first line");
        // Its first line was cut by the limit: the text starts one line on.
        QTest::newRow("one byte more")
            << longer << QString::fromLatin1(longer.mid(longer.indexOf('\n', 1) + 1)) + QLatin1Char('\n');
        QTest::newRow("no final line feed") << QByteArray("a\nb") << QStringLiteral("a\nb\n");
        QTest::newRow("crlf lines") << QByteArray("a\r\nb\r\n") << QStringLiteral("a\nb\n");
        QTest::newRow("utf-8") << QByteArray("Z\xc3\xbcrich \xe2\x9c\x93\n") << QStringLiteral("Z\u00fcrich \u2713\n");
        QTest::newRow("invalid utf-8") << QByteArray("ok\n\xc3 bad\n") << QStringLiteral("ok\n\ufffd bad\n");
        // Bytes that read as a UTF-16 mark are still UTF-8 (invalid).
        QTest::newRow("invalid utf-8 first") << QByteArray("\xff\xfe bad\nok\n")
                                             << QStringLiteral("\ufffd\ufffd bad\nok\n");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void showsTheEndOfTheLog()
    {
        QFETCH(QByteArray, log);
        QFETCH(QString, expected);
        QVERIFY(m_dir.isValid());
        const QString path = write(QStringLiteral("ov1.log"), log);
        QVERIFY(!path.isEmpty());
        QOvViewLogDialog dialog(&m_shell, path);
        QCOMPARE(dialog.textEdit()->toPlainText(), expected);
        QCOMPARE(QOvViewLogDialog::readTail(path), expected);
    }

    // A line that looks like markup is shown as the characters it holds.
    void markupIsShownAsText()
    {
        const QString path = write(QStringLiteral("markup.log"), "<b>x</b>\n<i>y</i> & more\n");
        QOvViewLogDialog dialog(&m_shell, path);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.textEdit()->toPlainText(), QStringLiteral("<b>x</b>\n<i>y</i> & more\n"));
        QTextCursor cursor(dialog.textEdit()->document());
        cursor.movePosition(QTextCursor::NextCharacter);
        QVERIFY(cursor.charFormat().fontWeight() != QFont::Bold);
        QVERIFY(dialog.textEdit()->isReadOnly());
    }

    // A huge (sparse) log costs only its tail; a missing one shows nothing.
    void hugeAndMissingLogs()
    {
        const QString path = QDir(m_dir.path()).absoluteFilePath(QStringLiteral("huge.log"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const qint64 twoGib = qint64(2) << 30;
            QVERIFY(file.resize(twoGib));
            const QByteArray end("line one\nline two\n");
            QVERIFY(file.seek(twoGib - end.size()));
            QVERIFY(file.write(end) == end.size());
        }
        QOvViewLogDialog huge(&m_shell, path);
        QVERIFY(huge.textEdit()->toPlainText().endsWith(QLatin1String("line two\n")));
        QVERIFY(!huge.textEdit()->toPlainText().contains(QLatin1String("line one")));
        QFile::remove(path);

        QOvViewLogDialog missing(&m_shell, QDir(m_dir.path()).absoluteFilePath(QStringLiteral("none.log")));
        QCOMPARE(missing.textEdit()->toPlainText(), QString());
    }

    // The window takes the middle 90% of the available area.
    void fillsTheAvailableArea()
    {
        QOvViewLogDialog dialog(&m_shell, QString());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(dialog.geometry(), QRect(area.x() + area.width() * 5 / 100, area.y() + area.height() * 5 / 100,
                                          area.width() * 90 / 100, area.height() * 90 / 100));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Brimwater Manager Log"));
        QVERIFY(area.contains(dialog.geometry()));
    }
};

OV1_GUI_TEST(QOvViewLogDialogTest)
#include "QOvViewLogDialogTest.moc"
