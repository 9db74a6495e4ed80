/*
 * Checks the layout defaults of the frames, the size a word-wrapping label asks for, and how an
 * eliding label shortens its text. Expected widths are worked out from the font in use, so the
 * checks do not depend on which font is installed.
 */
#include <QFont>
#include <QLayout>
#include <QTest>
#include <QTextLayout>

#include "QOvElidedLabel.h"
#include "QOvFrame.h"
#include "QOvGuiTest.h"
#include "QOvLabel.h"
#include "QOvWordWrapLabel.h"

namespace {

// A run's natural one-line size in the default font.
QSize naturalRunSize(const QString& run)
{
    QTextLayout layout(run, QFont());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Far wider than any run used here, so the text stays on one line and its natural size can be
    // read.
    line.setLineWidth(1e6);
    layout.endLayout();
    return line.naturalTextRect().size().toSize();
}

} // namespace

class QOvLabelWidgetsTest : public QObject
{
    Q_OBJECT
private slots:
    void framesAndLabels()
    {
        QOvFrame unnamed(nullptr, Qt::Vertical);
        QVERIFY(unnamed.objectName().isEmpty());
        QCOMPARE(unnamed.frameStyle(), int(QFrame::StyledPanel));
        QCOMPARE(unnamed.layout()->spacing(), 0);
        QCOMPARE(unnamed.layout()->contentsMargins(), QMargins());
        // The cast relies on the frames using box layouts.
        QCOMPARE(static_cast<QBoxLayout*>(unnamed.layout())->direction(), QBoxLayout::TopToBottom);
        QOvBorderedFrame bordered(nullptr, "box");
        QCOMPARE(static_cast<QBoxLayout*>(bordered.layout())->direction(), QBoxLayout::TopToBottom);
        QOvLabelFrame frame("title", "Hello", nullptr);
        // The one name is given to both the frame and its label, so a lookup by name has to state
        // the type.
        QCOMPARE(frame.objectName(), QString("title"));
        QCOMPARE(frame.label()->objectName(), QString("title"));
        QCOMPARE(frame.label()->text(), QString("Hello"));
        QCOMPARE(static_cast<QBoxLayout*>(frame.layout())->direction(), QBoxLayout::LeftToRight);
        QCOMPARE(frame.layout()->indexOf(frame.label()), 0);
    }

    // The bold element is widened by its non-blank characters + 1; runs
    // are measured in the default font.
    void wordWrapSizeHint()
    {
        QOvWordWrapLabel label(nullptr);
        QVERIFY(label.wordWrap());
        label.setText("a&nbsp;<b>bold text</b>");
        const QSize run1 = naturalRunSize("a ");
        const QSize run2 = naturalRunSize("bold text");
        // "bold text" has 8 non-blank characters, hence 8 + 1 extra. Widths add up along the line,
        // while the height is that of the taller run.
        QCOMPARE(label.sizeHint(), QSize(run1.width() + run2.width() + 8 + 1, qMax(run1.height(), run2.height())));

        label.setText("x <font class=\"bold\">y z</font> w");
        // The font class counts as bold too: "y z" has 2 non-blank characters, so 2 + 1 is added,
        // and nothing for the plain runs on either side.
        QCOMPARE(label.sizeHint().width(), naturalRunSize("x ").width() + naturalRunSize("y z").width() + 2 + 1
                                               + naturalRunSize(" w").width());
        // Text that is no markup at all ends too.
        label.setText("a < b <");
        QVERIFY(label.sizeHint().width() > 0);
        // A tag left open still has its text measured, and italics add no extra width.
        label.setText("<i>unclosed");
        QCOMPARE(label.sizeHint().width(), naturalRunSize("unclosed").width());
        label.setText(QString());
        QCOMPARE(label.sizeHint(), QSize(0, 0));
    }

    void elidedLabel()
    {
        QOvElidedLabel label(nullptr);
        label.setContentsMargins(4, 0, 4, 0);
        const QString path = "/home/user/Documents/a rather long folder name/file.txt";
        // A hidden widget is told of its resizes only once shown.
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        // The 8 is the left and right margin, 4 each, so the whole path just fits.
        label.resize(label.fontMetrics().horizontalAdvance(path) + 8, 20);
        label.setText(path);
        QCOMPARE(label.shownText(), path);
        label.resize(120, 20);
        QVERIFY(label.shownText() != path);
        QVERIFY2(label.shownText().endsWith("file.txt"), qPrintable(label.shownText()));
        // 120 less the margins of 8 leaves 112 pixels for the text.
        QVERIFY(label.fontMetrics().horizontalAdvance(label.shownText()) <= 112);
        // The hint follows the shortened text, not the full path.
        QCOMPARE(label.sizeHint().width(), label.fontMetrics().horizontalAdvance(label.shownText()) + 8);
        // Narrower than the margins together, so there is no room even for an ellipsis.
        label.resize(6, 20);
        QVERIFY2(label.shownText().isEmpty(), qPrintable(label.shownText()));
        // Shortening affects only what is shown; the full text is kept.
        QCOMPARE(label.text(), path);
        label.resize(200, 20);
        ov1SaveScreenshot(&label, "QOvElidedLabel");
    }
};

OV1_GUI_TEST(QOvLabelWidgetsTest)
#include "QOvLabelWidgetsTest.moc"
