/*
 * Checks that an image button finds its four state pictures by a common base path and paints the
 * one that fits its state. Each picture is a plain colour, so a single pixel identifies it.
 */
#include <QTemporaryDir>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvImageButton.h"

class QOvImageButtonTest : public QObject
{
    Q_OBJECT
private slots:
    // One picture per state: disabled over pressed over hover over normal.
    void paintsThePictureOfItsState()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const struct {
            const char* suffix;
            QColor color;
        } pictures[] = {{"_normal.png", Qt::red}, {"_hover.png", Qt::green}, {"_pressed.png", Qt::blue},
                        {"_disabled.png", Qt::gray}};
        // Written before the button is built, as the button gets only the base path and adds the
        // suffixes itself.
        for (const auto& p : pictures) {
            QImage image(24, 16, QImage::Format_RGB32);
            image.fill(p.color);
            QVERIFY(image.save(dir.filePath(QStringLiteral("button") + p.suffix)));
        }
        QOvImageButton button(dir.filePath("button"), nullptr);
        QCOMPARE(button.maximumSize(), QSize(24, 16));
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));

        // The flags pile up from row to row: pressed also hovers, and disabled is hovered and
        // pressed too. Each row thus proves which state wins.
        const struct {
            const char* name;
            bool hover, down, enabled;
            QColor shown;
        } cases[] = {
            {"normal", false, false, true, Qt::red},
            {"hover", true, false, true, Qt::green},
            {"pressed", true, true, true, Qt::blue},
            {"disabled", true, true, false, Qt::gray},
        };
        for (const auto& c : cases) {
            button.setEnabled(c.enabled);
            button.setAttribute(Qt::WA_UnderMouse, c.hover);
            button.setDown(c.down);
            // An exact comparison works because PNG keeps the plain colours without loss.
            QCOMPARE(button.grab().toImage().pixelColor(12, 8), c.shown);
        }
    }
};

OV1_GUI_TEST(QOvImageButtonTest)
#include "QOvImageButtonTest.moc"
