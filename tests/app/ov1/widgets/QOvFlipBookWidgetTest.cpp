/*
 * Checks a picture book that fades between images, turns by itself at an interval and can be
 * turned by buttons. The book reads its time from a function the test supplies, so a test moves
 * m_now forward and calls tick() instead of waiting. Pictures of one plain colour make it possible
 * to tell from the centre pixel which image, or which blend, is shown.
 */
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "QOvFlipBookWidget.h"
#include "QOvGuiTest.h"
#include "QOvImageButton.h"

namespace {

QString solidPicture(const QTemporaryDir& dir, const QString& name, QColor color)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    const QString path = dir.filePath(name + ".png");
    image.save(path);
    return path;
}

QColor centreOf(const QLabel* label)
{
    // The label must hold a picture; pixmap() gives a pointer that is null when none has been set.
    const QImage image = label->pixmap()->toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class QOvFlipBookWidgetTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The directory belongs to the test object and is shared by its tests, so each run writes
        // the same three files again.
        QVERIFY(m_dir.isValid());
        m_images = QStringList{solidPicture(m_dir, "red", Qt::red), solidPicture(m_dir, "green", QColor(0, 255, 0)),
                               solidPicture(m_dir, "blue", Qt::blue)};
        m_now = 1000;
    }

    // Halfway through the fade the picture is a blend of the two; at the
    // end it is the new one alone.
    void fadesIntoTheNextPicture()
    {
        QOvFlipBookWidget book(m_images, nullptr, [this] { return m_now; });
        QCOMPARE(book.size(), QSize(40, 30));
        QCOMPARE(centreOf(book.imageLabel()), QColor(Qt::red));
        book.showImage(1);
        // 350 ms gives an opacity of 0.5, so the whole fade takes 700 ms. The 400 ms added later
        // reach 750, past the end, where the opacity has to stop at 1.0.
        m_now += 350;
        book.tick();
        QCOMPARE(book.opacity(), 0.5);
        const QColor blend = centreOf(book.imageLabel());
        // Half of red (255, 0, 0) and half of green (0, 255, 0) is about (128, 128, 0); 2 either
        // way allows for rounding.
        QVERIFY2(qAbs(blend.red() - 128) <= 2 && qAbs(blend.green() - 128) <= 2 && blend.blue() == 0,
                 qPrintable(blend.name()));
        book.show();
        // m_now stands still here, so the time spent waiting for the window does not move the fade
        // on.
        QVERIFY(QTest::qWaitForWindowExposed(&book));
        ov1SaveScreenshot(&book, "QOvFlipBookWidget-halfway");
        m_now += 400;
        book.tick();
        QCOMPARE(book.opacity(), 1.0);
        QCOMPARE(centreOf(book.imageLabel()), QColor(0, 255, 0));
    }

    // The owner's interval turns the book; a button press stops that until
    // the owner sets an interval again.
    void autoAdvanceAndButtons()
    {
        QOvFlipBookWidget book(m_images, nullptr, [this] { return m_now; });
        book.setAutoAdvanceInterval(3000);
        // One millisecond short of the interval must not turn the page; the next one makes it 3000
        // and does.
        m_now += 2999;
        book.tick();
        QCOMPARE(book.currentIndex(), 0);
        m_now += 1;
        book.tick();
        QCOMPARE(book.currentIndex(), 1);
        m_now += 3000;
        book.tick();
        QCOMPARE(book.currentIndex(), 2);
        QVERIFY(book.nextButton() && book.previousButton());
        // Going on from the last picture, index 2, wraps round to 0, and the press sets the
        // interval to 0.
        emit book.nextButton()->clicked();
        QCOMPARE(book.currentIndex(), 0);
        QCOMPARE(book.autoAdvanceInterval(), 0);
        m_now += 10000;
        book.tick();
        book.tick();
        QCOMPARE(book.currentIndex(), 0);
        // Backwards wraps as well, from 0 to 2.
        emit book.previousButton()->clicked();
        QCOMPARE(book.currentIndex(), 2);
        book.setAutoAdvanceInterval(3000);
        m_now += 3000;
        book.tick();
        QCOMPARE(book.currentIndex(), 0);
    }

    void removingImages()
    {
        QOvFlipBookWidget book(m_images, nullptr, [this] { return m_now; });
        // Returns the index of the new picture. The same path may be in the book twice.
        QCOMPARE(book.addImage(m_images[0]), 3);
        book.showImage(2);
        // Removing a picture before the current one moves the current index down, here from 2 to
        // 1.
        book.removeImage(0);
        // Still showing blue, and the turn goes on from it.
        QCOMPARE(book.currentIndex(), 1);
        book.slot_nextImage();
        QCOMPARE(book.currentIndex(), 2);
        // The current picture is also the last one, so its removal takes the book back to index 0.
        book.removeImage(2);
        QCOMPARE(book.currentIndex(), 0);
        QCOMPARE(book.imageCount(), 2);
        // An index out of range is ignored.
        book.removeImage(7);
        QCOMPARE(book.imageCount(), 2);
        book.removeImage(1);
        book.removeImage(0);
        QCOMPARE(book.imageCount(), 0);
        // Turning an emptied book does nothing.
        book.slot_nextImage();
        book.slot_prevImage();
        book.setAutoAdvanceInterval(10);
        m_now += 100;
        book.tick();
        QCOMPARE(book.imageCount(), 0);
    }

    void emptyBookHasOnlyItsPictureLabel()
    {
        QOvFlipBookWidget book(QStringList(), nullptr, [this] { return m_now; });
        QCOMPARE(book.findChildren<QWidget*>().size(), 1);
        QVERIFY(!book.nextButton());
        // Either form of "no picture" is accepted: no pixmap at all, or an empty one.
        QVERIFY(book.imageLabel()->pixmap() == nullptr || book.imageLabel()->pixmap()->isNull());
        book.slot_nextImage();
        book.slot_prevImage();
        book.removeImage(0);
        book.setAutoAdvanceInterval(30);
        m_now += 100;
        book.tick();
        QCOMPARE(book.currentIndex(), 0);
        // There is no picture to take a size from, so it is set by hand to make the sampled point
        // (20, 15) its centre.
        book.resize(40, 30);
        book.show();
        QVERIFY(QTest::qWaitForWindowExposed(&book));
        const QImage shot = book.grab().toImage();
        QCOMPARE(shot.pixelColor(20, 15), book.palette().color(QPalette::Window));
    }

private:
    QTemporaryDir m_dir;
    QStringList m_images;
    // The books' clock in milliseconds. Each book's function captures this and reads the field on
    // every call, so a change takes effect at the next tick().
    qint64 m_now = 0;
};

OV1_GUI_TEST(QOvFlipBookWidgetTest)
#include "QOvFlipBookWidgetTest.moc"
