#include <QMessageBox>
#include <QTest>

#include "QOvBoxSeam.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"

class QOvBoxSeamTest : public QObject
{
    Q_OBJECT
private slots:
    // Every kind of box reaches the installed seam with what the caller
    // asked, and the caller gets the scripted answer or the default.
    void boxesReachTheInstalledSeam()
    {
        QOvScriptedBoxSeam seam;
        seam.answer(QMessageBox::No);
        QCOMPARE(QOvBoxSeam::show(QOvBoxSeam::Question, nullptr, "Quit", "Still syncing?",
                                  QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
        QCOMPARE(QOvBoxSeam::show(QOvBoxSeam::Warning, nullptr, "Error", "w"), QMessageBox::Ok);
        QCOMPARE(QOvBoxSeam::show(QOvBoxSeam::Critical, nullptr, "Fatal", "c", QMessageBox::Retry | QMessageBox::Cancel,
                                      QMessageBox::Cancel),
                 QMessageBox::Cancel);
        QOvBoxSeam::show(QOvBoxSeam::Information, nullptr, "Info", "i");

        QCOMPARE(seam.boxes().size(), 4);
        QCOMPARE(seam.boxes()[0].kind, QOvBoxSeam::Question);
        QCOMPARE(seam.boxes()[0].title, QString("Quit"));
        QCOMPARE(seam.boxes()[0].text, QString("Still syncing?"));
        QCOMPARE(seam.boxes()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(seam.boxes()[1].kind, QOvBoxSeam::Warning);
        QCOMPARE(seam.boxes()[2].kind, QOvBoxSeam::Critical);
        QCOMPARE(seam.boxes()[2].buttons, QMessageBox::Retry | QMessageBox::Cancel);
        QCOMPARE(seam.boxes()[3].kind, QOvBoxSeam::Information);
    }

    // A box left open is a real window on the display; the caller goes on.
    void boxLeftOpenIsShown()
    {
        QOvScriptedBoxSeam seam;
        seam.leaveNextOpen();
        QCOMPARE(QOvBoxSeam::show(QOvBoxSeam::Warning, nullptr, "Error", "left open"), QMessageBox::NoButton);
        QVERIFY(seam.openBox());
        QTRY_VERIFY_WITH_TIMEOUT(seam.openBox()->isVisible(), 10000);
        QCOMPARE(seam.openBox()->text(), QString("left open"));
        QVERIFY(!ov1SaveScreenshot(seam.openBox(), "QOvBoxSeamTest-open-box").isEmpty());
    }

    // The quit's last step goes through the seam, so a test records it and
    // lives on; uninstalling puts the program's seam back.
    void endProcessIsRecorded()
    {
        {
            QOvScriptedBoxSeam seam;
            QOvBoxSeam::current().endProcess(0);
            QCOMPARE(seam.exitCodes(), QList<int>{0});
            QCOMPARE(&QOvBoxSeam::current(), static_cast<QOvBoxSeam*>(&seam));
        }
        QVERIFY(dynamic_cast<QOvWidgetBoxSeam*>(&QOvBoxSeam::current()) != nullptr);
    }
};

OV1_GUI_TEST(QOvBoxSeamTest)
#include "QOvBoxSeamTest.moc"
