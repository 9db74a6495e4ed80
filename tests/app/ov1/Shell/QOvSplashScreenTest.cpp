#include <QImage>
#include <QPixmap>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvSplashScreen.h"

namespace {

// Whether the rectangle of the image holds a near-white pixel (the splash's
// texts are white over a dark picture, their edges smoothed).
bool hasWhitePixel(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) > 200)
                return true;
    return false;
}

} // namespace

class QOvSplashScreenTest : public QObject
{
    Q_OBJECT
private slots:
    void showsMessageAndVersion()
    {
        QPixmap picture(400, 250);
        picture.fill(QColor(20, 40, 90));
        QOvSplashScreen splash(picture, "2.1");
        QCOMPARE(splash.message(), QString("Loading..."));
        QCOMPARE(splash.version(), QString("Version 2.1"));
        splash.showMessage("Connecting");
        QCOMPARE(splash.message(), QString("Connecting"));
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash, 10000));

        QVERIFY(!ov1SaveScreenshot(&splash, "QOvSplashScreenTest").isEmpty());
        const QImage shot = splash.grab().toImage();
        // The message's base line is at (40, 100), the version in the
        // bottom right corner 15 pixels in.
        QVERIFY(hasWhitePixel(shot, QRect(40, 88, 120, 14)));
        QVERIFY(hasWhitePixel(shot, QRect(400 - 15 - 80, 250 - 15 - 14, 80, 14)));
        QVERIFY(!hasWhitePixel(shot, QRect(0, 0, 400, 80)));
    }

    // The program's own pictures: the splash picture, dark where the splash
    // writes its white texts, and the window icon in its sizes.
    void programPicturesAreThere()
    {
        const QPixmap picture(QStringLiteral(":/images/splashscreen.png"));
        QVERIFY(!picture.isNull());
        const QImage image = picture.toImage();
        QVERIFY(!hasWhitePixel(image, QRect(40, 88, 120, 14)));
        QVERIFY(!hasWhitePixel(image, QRect(image.width() - 15 - 80, image.height() - 15 - 14, 80, 14)));
        QOvSplashScreen splash(picture, "2.1");
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash, 10000));
        QVERIFY(hasWhitePixel(splash.grab().toImage(), QRect(40, 88, 120, 14)));
        QVERIFY(!ov1SaveScreenshot(&splash, "QOvSplashScreenTest_program").isEmpty());
        for (int side : {16, 32, 48}) {
            const QPixmap icon(QStringLiteral(":/images/appicon%1.png").arg(side));
            QCOMPARE(icon.size(), QSize(side, side));
        }
    }

    void noVersionWithoutText()
    {
        QPixmap picture(100, 100);
        picture.fill(Qt::black);
        QOvSplashScreen splash(picture, QString());
        QVERIFY(splash.version().isEmpty());
    }
};

OV1_GUI_TEST(QOvSplashScreenTest)
#include "QOvSplashScreenTest.moc"
