#include <QStackedWidget>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvWizardTestBed.h"

// Pictures of the wizard's nine pages for a reader, taken in preview mode
// (the way the test action shows it), no pixel baseline.
class QOvSetupWizardScreenshotTest : public QObject
{
    Q_OBJECT
private slots:
    void ninePages()
    {
        QOvWizardTestBed bed(0, true);
        bed.wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(bed.wizard.get()));
        const QStringList names{"login",   "restore", "name-computer", "local-folders", "confirm-folders",
                                "mobile",  "website", "multiple-pc",   "remote-access"};
        for (int stage = 0; stage < names.size(); ++stage) {
            bed.wizard->setStage(stage);
            // The folder list comes with the naming step.
            if (stage == 2)
                bed.child("nameComputerPushButtonOk")->click();
            bed.wizard->setStage(stage);
            QCoreApplication::processEvents();
            QCOMPARE(bed.wizard->stage(), stage);
            QVERIFY(!ov1SaveScreenshot(bed.wizard.get(), QStringLiteral("setup-wizard-%1-%2").arg(stage).arg(names.at(stage)))
                         .isEmpty());
        }
        QVERIFY(bed.workspaceCalls().isEmpty());
    }
};

OV1_GUI_TEST(QOvSetupWizardScreenshotTest)
#include "QOvSetupWizardScreenshotTest.moc"
