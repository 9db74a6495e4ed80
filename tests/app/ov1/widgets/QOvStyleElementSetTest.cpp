/*
 * Checks the style sheet text that a QOvStyleElementSet builds from its setters and the way
 * applyTo() wraps it in a selector and puts it on a widget. The comparisons are exact: each
 * declaration ends in "; ", and the closing brace follows directly. Where no selector is passed,
 * the widget's object name serves as one, so an unnamed widget has to be given a name first.
 */
#include <QLabel>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvStyleElement.h"
#include "QOvStyleElementSet.h"

class QOvStyleElementSetTest : public QObject
{
    Q_OBJECT
private slots:
    void emptySetOnANamedWidget()
    {
        QLabel label;
        label.setObjectName("w");
        QOvStyleElementSet().applyTo(&label);
        // The braces appear even with nothing between them, and the existing name is used as it
        // is.
        QCOMPARE(label.styleSheet(), QString("#w { }"));
        QCOMPARE(label.objectName(), QString("w"));
    }

    // What the last call set is what counts; kinds come out in one order
    // whatever order they were set in.
    void recipes()
    {
        {
            QOvStyleElementSet set;
            set.setColor(QColor(255, 0, 0));
            set.setColor(QColor(0, 0x80, 0xff));
            QCOMPARE(set.text(), QString("color: #0080ff; "));
        }
        {
            QOvStyleElementSet set;
            const QColor red(Qt::red);
            set.borderElement()->setBorder(QOvSideLeft | QOvSideBottom, QOvBorderSolid, &red);
            // Replaces the left side only; the bottom keeps its solid red. A null colour leaves
            // the colour out of the declaration.
            set.borderElement()->setBorder(QOvSideLeft, QOvBorderDashed, nullptr);
            QCOMPARE(set.text(), QString("border-left: 0px dashed; border-bottom: 0px solid #ff0000; "));
        }
        {
            QOvStyleElementSet set;
            set.setPadding(3);
            set.setMargins();
            set.setBold();
            set.setColor(QColor(0x12, 0x34, 0x56));
            set.setBorderNone();
            set.borderElement()->setRadius(2);
            // The setters ran in nearly the opposite order, from padding to radius. Margins
            // without arguments give 4px left and right, and none above or below.
            QCOMPARE(set.text(), QString("border-radius: 2px; border: 0px none; color: #123456; font-weight: bold; "
                                         "margin-left: 4px; margin-right: 4px; padding: 3px; "));
            QLabel label;
            // A selector passed in takes the place of the one made from the object name.
            set.applyTo(&label, "QStatusBar::item");
            QCOMPARE(label.styleSheet(), QString("QStatusBar::item { %1}").arg(set.text()));
        }
        {
            QOvStyleElementSet set;
            set.setBorderNone();
            QCOMPARE(set.text(), QString("border: 0px none; "));
        }
    }

    void unnamedWidgetsGetNamesOfTheirOwn()
    {
        QLabel first, second, named;
        named.setObjectName("mine");
        QOvStyleElementSet set;
        set.setBold();
        set.applyTo(&first);
        set.applyTo(&second);
        set.applyTo(&named);
        QVERIFY(first.objectName().startsWith("QOvStyleObject"));
        QVERIFY(second.objectName().startsWith("QOvStyleObject"));
        QVERIFY(first.objectName() != second.objectName());
        QCOMPARE(named.objectName(), QString("mine"));
        QCOMPARE(first.styleSheet(), QString("#%1 { font-weight: bold; }").arg(first.objectName()));
        // A name once given stays.
        const QString name = first.objectName();
        // A second call must find the generated name and reuse it, not draw a new one.
        set.applyTo(&first);
        QCOMPARE(first.objectName(), name);
    }
};

OV1_GUI_TEST(QOvStyleElementSetTest)
#include "QOvStyleElementSetTest.moc"
