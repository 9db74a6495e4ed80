#include <string>

#include <QTest>

#include "QOvFakeCore.h"
#include "QOvGuiTest.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"

class QOvStringsTest : public QObject
{
    Q_OBJECT
private slots:
    // The core's units reach QString one for one and come back unchanged:
    // a surrogate pair stays two units, a leading U+FEFF is text, not a
    // byte-order mark, and a non-Latin text keeps its units.
    void unitsCrossBothWays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("surrogate pair") << QString::fromUtf16(u"a\xD83D\xDE00", 3);
        QTest::newRow("leading FEFF") << QString(QChar(0xFEFF)) + QStringLiteral("x");
        // Read as a byte-swapped mark, this would turn the rest into CJK.
        QTest::newRow("leading FFFE") << QString(QChar(0xFFFE)) + QStringLiteral("notes.txt");
        QTest::newRow("FEFF alone") << QString(QChar(0xFEFF));
        QTest::newRow("255 characters, leading FEFF")
            << QString(QChar(0xFEFF)) + QString(253, QLatin1Char('n')) + QString(QChar(0xFFFE));
        QTest::newRow("latin and cjk") << QString::fromUtf16(u"caf\u00e9 \u6587\u4ef6", 7);
        QTest::newRow("empty") << QString();
    }
    void unitsCrossBothWays()
    {
        QFETCH(QString, text);
        const std::wstring units = ovWString(text);
        QCOMPARE(units.size(), static_cast<size_t>(text.size()));
        for (int i = 0; i < text.size(); ++i)
            QCOMPARE(static_cast<unsigned>(units[static_cast<size_t>(i)]), static_cast<unsigned>(text[i].unicode()));
        QCOMPARE(ovQString(units), text);
        QCOMPARE(ovQString(units.c_str()), text);
        // The shared utilities cross through the same conversion.
        QCOMPARE(fromWideString(units.c_str()), text);
        std::wstring buffer(units.size() + 1, L'?');
        QVERIFY(copyToWideBuffer(text, &buffer[0], static_cast<int>(buffer.size())));
        QCOMPARE(fromWideString(buffer.c_str()), text);
    }

    // "a" + U+1F600 as the core stores it: three units, read as one letter
    // and one emoji, never as replacement characters.
    void surrogatePairFromTheCore()
    {
        const wchar_t core[] = {L'a', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
        const QString text = ovQString(core);
        QCOMPARE(text.size(), 3);
        QCOMPARE(text.toUcs4(), (QVector<uint>{'a', 0x1F600}));
        QCOMPARE(ovWString(text), std::wstring(core));
    }

    // A null core string reads as empty; a unit the core never hands out
    // (above 0xFFFF) becomes one replacement character, not a cut unit.
    void nullAndOutOfRangeUnits()
    {
        QVERIFY(ovQString(static_cast<const wchar_t*>(nullptr)).isEmpty());
        const wchar_t wide[] = {L'x', static_cast<wchar_t>(0x1F600), 0};
        QCOMPARE(ovQString(wide), QString::fromUtf16(u"x\xFFFD", 2));
    }

    // The holder frees the core's new string once: on reset, on move
    // assignment and at its end (ASan reports a double or mismatched free).
    void newStringFreedOnce()
    {
        QOvNewString held(ov1FakeNewString(L"first"));
        QCOMPARE(held.toQString(), QStringLiteral("first"));
        held.reset(ov1FakeNewString(L"second"));
        QOvNewString moved(std::move(held));
        QVERIFY(held.isNull());
        QCOMPARE(moved.toQString(), QStringLiteral("second"));
        moved = QOvNewString(ov1FakeNewString(L"third"));
        QCOMPARE(moved.toQString(), QStringLiteral("third"));

        // An out parameter: the core writes a new string into the slot.
        QOvNewString out(ov1FakeNewString(L"old"));
        wchar_t*& slot = out.receive();
        QVERIFY(slot == nullptr);
        slot = ov1FakeNewString(L"proxy.example");
        QCOMPARE(out.toQString(), QStringLiteral("proxy.example"));
    }
};

OV1_GUI_TEST(QOvStringsTest)
#include "QOvStringsTest.moc"
