/*
 * Checks the text forms of a typed record (type name, id and flag between commas) and of a record
 * with its parent (two records around a caret), and which types and ids count as valid. Most tests
 * run from a table: Qt Test calls the slot ending in _data first, then the slot of the same name
 * once for each row. QFETCH finds a column by its name and type, so a column and its fetch have to
 * change together.
 */
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvSdkTypedRecord.h"


class QOvSdkTypedRecordTest : public QObject
{
    Q_OBJECT
private slots:
    // Every named type keeps its id and flag through its text form, as a
    // record and as either half of a pair.
    void roundTrip_data()
    {
        // The type column is a plain int so that tables can also hold numbers that name no type.
        // String literals put into a QString column are read as UTF-8.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("text");
        // The type is written by name and the flag as 0 or 1, so type 4 with the flag clear starts
        // with OvFileGroup and ends in 0.
        QTest::newRow("file") << 4 << "/ws/a/b.txt" << false << "OvFileGroup,/ws/a/b.txt,0";
        QTest::newRow("deleted folder") << 5 << "/ws/a" << true << "OvFolder,/ws/a,1";
        QTest::newRow("computer") << 7 << "/ws" << false << "OvNone,/ws,0";
        // An empty id still leaves both commas in place, so the text keeps its three parts.
        QTest::newRow("no parent") << 8 << "" << false << "Invalid,,0";
        QTest::newRow("album") << 0 << "x" << false << "OvAlbum,x,0";
        QTest::newRow("photo, blanks and non-ASCII") << 6 << QStringLiteral("/p/ é 𝄞") << true
                                                     << QStringLiteral("OvPhoto,/p/ é 𝄞,1");
    }
    void roundTrip()
    {
        QFETCH(int, type);
        QFETCH(QString, id);
        QFETCH(bool, deleted);
        QFETCH(QString, text);
        const QOvSdkTypedRecord record(type, id, deleted);
        QCOMPARE(record.toString(), text);
        QCOMPARE(QOvSdkTypedRecord::fromString(text), record);

        // The record under test takes the first half here and the second half below, so a fault in
        // reading either side of the caret shows.
        const QOvSdkRecordParentPair pair(record, QOvSdkTypedRecord(5, QStringLiteral("/ws/p")));
        QCOMPARE(QOvSdkRecordParentPair::fromString(pair.toString()), pair);
        const QOvSdkRecordParentPair reversed(QOvSdkTypedRecord(4, QStringLiteral("/f")), record);
        QCOMPARE(QOvSdkRecordParentPair::fromString(reversed.toString()), reversed);
    }

    // A text that is not exactly a record reads as the unset record, never
    // as some other record: an id holding "," or "^" included.
    void unreadableTextIsUnset_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("two parts") << "OvFolder,/ws/a";
        QTest::newRow("four parts") << "OvFolder,/ws/a,0,1";
        // An id with a comma does not survive the round trip: its text has more than three parts
        // and is refused, not cut short.
        QTest::newRow("id with a comma") << QOvSdkTypedRecord(5, QStringLiteral("/ws/a,1")).toString();
        QTest::newRow("unknown name") << "OvThing,/ws/a,0";
        QTest::newRow("name in other case") << "ovfolder,/ws/a,0";
        QTest::newRow("flag not a number") << "OvFolder,/ws/a,x";
        QTest::newRow("empty flag") << "OvFolder,/ws/a,";
        QTest::newRow("empty") << "";
        QTest::newRow("unset has no name") << QOvSdkTypedRecord().toString();
    }
    void unreadableTextIsUnset()
    {
        QFETCH(QString, text);
        const QOvSdkTypedRecord record = QOvSdkTypedRecord::fromString(text);
        // QCOMPARE wants both sides of one type, hence the cast of the enumerator.
        QCOMPARE(record.type, int(QOvSdkTypedRecord::Unset));
        QVERIFY(record.id.isEmpty());
        QVERIFY(!record.deleted);
        QVERIFY(!record.isValid());
    }

    // The flag counts as set for a number other than zero, so 2 reads as deleted although a set
    // flag is written as 1.
    void flagReadsAsANumber()
    {
        QVERIFY(QOvSdkTypedRecord::fromString(QStringLiteral("OvFolder,/a,2")).deleted);
        QVERIFY(!QOvSdkTypedRecord::fromString(QStringLiteral("OvFolder,/a,0")).deleted);
    }

    void validity_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        // Type 8 stands for having no parent and is valid with or without an id; types 5 and 7
        // need one.
        QTest::newRow("no parent without id") << 8 << "" << true;
        QTest::newRow("no parent with id") << 8 << "/x" << true;
        QTest::newRow("folder without id") << 5 << "" << false;
        QTest::newRow("folder") << 5 << "/x" << true;
        QTest::newRow("computer without id") << 7 << "" << false;
        // From here on the type alone makes the record invalid, so each row carries an id to rule
        // out the empty id as the reason.
        QTest::newRow("unset with id") << 9 << "/x" << false;
        QTest::newRow("out of range") << 12 << "/x" << false;
        QTest::newRow("negative") << -1 << "/x" << false;
    }
    void validity()
    {
        QFETCH(int, type);
        QFETCH(QString, id);
        QFETCH(bool, valid);
        QCOMPARE(QOvSdkTypedRecord(type, id).isValid(), valid);
        // A pair is valid only with both halves valid.
        const QOvSdkTypedRecord good(5, QStringLiteral("/p"));
        // The other half is known to be valid, so the result hangs on the record under test, first
        // as record and then as parent.
        QCOMPARE(QOvSdkRecordParentPair(QOvSdkTypedRecord(type, id), good).isValid(), valid);
        QCOMPARE(QOvSdkRecordParentPair(good, QOvSdkTypedRecord(type, id)).isValid(), valid);
    }

    void pairTexts_data()
    {
        // The record and parent columns hold the expected text of each half after reading; an
        // empty one means that half came back unset.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("valid");
        QTest::newRow("top-level") << "OvNone,/ws,0^Invalid,,0" << "OvNone,/ws,0" << "Invalid,,0" << true;
        // With exactly one caret the halves are read separately: the good half is kept, the bad
        // one is unset, and the pair as a whole is invalid.
        QTest::newRow("bad half stays a pair") << "OvFolder,/a,0^Nothing" << "OvFolder,/a,0" << "" << false;
        QTest::newRow("no caret") << "OvFolder,/a,0" << "" << "" << false;
        // More than one caret leaves both halves unset, even though each piece would read as a
        // record by itself.
        QTest::newRow("two carets") << "OvFolder,/a,0^OvFolder,/b,0^Invalid,,0" << "" << "" << false;
        QTest::newRow("id with a caret")
            << QOvSdkRecordParentPair(QOvSdkTypedRecord(5, QStringLiteral("/a^OvFolder,/b")),
                                      QOvSdkTypedRecord(8, QString()))
                   .toString()
            << "" << "" << false;
    }
    void pairTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, record);
        QFETCH(QString, parent);
        QFETCH(bool, valid);
        const QOvSdkRecordParentPair pair = QOvSdkRecordParentPair::fromString(text);
        QCOMPARE(pair.record.toString(), record);
        QCOMPARE(pair.parent.toString(), parent);
        QCOMPARE(pair.isValid(), valid);
    }

    void describeListsEachPair()
    {
        // No pairs give an empty text, without stray blanks or brackets.
        QCOMPARE(QOvSdkRecordParentPair::describe({}), QString());
        // Type 4 is described as file and type 5 as dir. The second parent has an empty id, which
        // leaves the blank after "under" right before the bracket.
        const QList<QOvSdkRecordParentPair> pairs{
            {QOvSdkTypedRecord(4, QStringLiteral("/f")), QOvSdkTypedRecord(5, QStringLiteral("/p"))},
            {QOvSdkTypedRecord(5, QStringLiteral("/d")), QOvSdkTypedRecord(8, QString())}};
        QCOMPARE(QOvSdkRecordParentPair::describe(pairs), QStringLiteral(" [file /f under /p] [dir /d under ]"));
    }
};

OV1_GUI_TEST(QOvSdkTypedRecordTest)
#include "QOvSdkTypedRecordTest.moc"
