#include <QAbstractButton>
#include <QDialog>
#include <QHostInfo>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include "QOvFilesSetup.h"
#include "QOvGuiTest.h"
#include "QOvMobileSetupPage.h"
#include "QOvNameYourComputerWidget.h"
#include "QOvQuotaManagementWidget.h"
#include "QOvUiUtil.h"
#include "QOvWebAccessPage.h"
#include "QOvWizardTestBed.h"

// How the wizard moves between its pages and how it ends: the buttons of
// each page, Cancel and Escape, Return on a Back button, the naming of this
// computer and the folder list's report, and the preview that only steps.
class QOvSetupWizardNavigationTest : public QObject
{
    Q_OBJECT
private slots:
    // Cancel ends the start-up: before this computer has a workspace the
    // program quits; from the folders page on the computer stays set up
    // and the shell shows.
    void cancel_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<bool>("quits");
        QTest::newRow("sign-in") << 0 << "loginButtonBox" << true;
        QTest::newRow("restore") << 1 << "restorePushButtonCancel" << true;
        QTest::newRow("naming") << 2 << "nameComputerPushButtonCancel" << true;
        QTest::newRow("naming, Escape") << 2 << "" << true;
        QTest::newRow("folders") << 3 << "localFoldersPushButtonCancel" << false;
        QTest::newRow("confirm") << 4 << "confirmFoldersPushButtonCancel" << false;
        QTest::newRow("mobile, Escape") << 5 << "" << false;
        QTest::newRow("website, Escape") << 6 << "" << false;
        QTest::newRow("several computers") << 7 << "multiplePCPushButtonCancel" << false;
        QTest::newRow("other computers") << 8 << "remoteAccessPushButtonCancel" << false;
    }
    void cancel()
    {
        QFETCH(int, stage);
        QFETCH(QString, cancel);
        QFETCH(bool, quits);
        QOvFilesTestBed bed;
        QOvScriptedBoxSeam boxes;
        bed.start();
        bed.core.log.clear();
        bed.shell.calls.clear();
        int shownStage = -1;
        const auto watch = onActiveModal<QOvFilesSetupWizard>([&](QOvFilesSetupWizard* wizard) {
            wizard->setStage(stage);
            shownStage = wizard->stage();
            if (cancel.isEmpty()) {
                QTest::keyClick(wizard, Qt::Key_Escape);
            } else if (auto* box = wizard->findChild<QDialogButtonBox*>(cancel)) {
                box->button(QDialogButtonBox::Cancel)->click();
            } else {
                wizard->findChild<QPushButton*>(cancel)->click();
            }
        });
        QVERIFY(bed.manager()->setup()->startSetup(QOvFilesSetup::SignIn));
        QCOMPARE(shownStage, stage);
        const QStringList shown{QStringLiteral("showShell()"), QStringLiteral("restoreMainWindow()")};
        QCOMPARE(bed.shell.calls, quits ? QStringList{QStringLiteral("quit()")} : shown);
        QVERIFY(bed.core.log.calls().isEmpty());
    }

    // The forward path and the Back buttons outside preview mode.
    void buttons_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("userHasSyncFolders");
        QTest::addColumn<int>("next");
        QTest::newRow("restore no") << 1 << "restoreRadioButtonNo" << false << 2;
        QTest::newRow("folders, new user") << 3 << "localFoldersPushButtonOk" << false << 4;
        QTest::newRow("folders, user with sync folders") << 3 << "localFoldersPushButtonOk" << true << 8;
        QTest::newRow("folders back") << 3 << "localFoldersPushButtonBack" << false << 2;
        QTest::newRow("start sync") << 4 << "confirmFoldersPushButtonOk" << false << 5;
        QTest::newRow("confirm back") << 4 << "confirmFoldersPushButtonBack" << false << 3;
        QTest::newRow("several computers back") << 7 << "multiplePCPushButtonBack" << false << 6;
        QTest::newRow("other computers back") << 8 << "remoteAccessPushButtonBack" << false << 3;
    }
    void buttons()
    {
        QFETCH(int, stage);
        QFETCH(QString, button);
        QFETCH(bool, userHasSyncFolders);
        QFETCH(int, next);
        QOvWizardTestBed bed(stage);
        if (userHasSyncFolders) {
            QVERIFY(QMetaObject::invokeMethod(bed.wizard.get(), "slot_receivedUserRoot"));
            bed.wizard->setStage(stage);
        }
        if (auto* radio = bed.wizard->findChild<QRadioButton*>(button)) {
            radio->setChecked(true);
            bed.child("restorePushButtonOk")->click();
        } else {
            bed.wizard->findChild<QPushButton*>(button)->click();
        }
        QCOMPARE(bed.wizard->stage(), next);
        QCOMPARE(bed.wizard->windowTitle(), bed.wizard->stackedWidget()->widget(next)->whatsThis());
    }

    // "Yes, set up before": the core resumes syncing this computer, the
    // program starts at login, and the wizard ends accepted.
    void restoreYesResumesSync()
    {
        QOvWizardTestBed bed(1);
        QVERIFY(bed.child<QRadioButton>("restoreRadioButtonYes")->isChecked());
        bed.child("restorePushButtonOk")->click();
        QCOMPARE(bed.workspaceCalls(), QStringList{QStringLiteral("workspaces.startFsSync()")});
        QCOMPARE(bed.wizard->result(), int(QDialog::Accepted));
        QVERIFY(isRunAtLogin());
        QVERIFY(setRunAtLogin(false));
    }

    // The last pages end the wizard accepted.
    void finish_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("button");
        QTest::newRow("several computers") << 7 << "multiplePCPushButtonOk";
        QTest::newRow("other computers") << 8 << "remoteAccessPushButtonOk";
    }
    void finish()
    {
        QFETCH(int, stage);
        QFETCH(QString, button);
        QOvWizardTestBed bed(stage);
        bed.wizard->findChild<QPushButton*>(button)->click();
        QCOMPARE(bed.wizard->result(), int(QDialog::Accepted));
    }

    // Return with the focus on a Back button goes back; elsewhere it
    // gives the page's default button.
    void returnOnBack_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("folders back, Return") << 3 << "localFoldersPushButtonBack" << int(Qt::Key_Return) << 2;
        QTest::newRow("folders back, Enter") << 3 << "localFoldersPushButtonBack" << int(Qt::Key_Enter) << 2;
        QTest::newRow("confirm back") << 4 << "confirmFoldersPushButtonBack" << int(Qt::Key_Return) << 3;
        QTest::newRow("other computers back") << 8 << "remoteAccessPushButtonBack" << int(Qt::Key_Return) << 3;
        QTest::newRow("several computers back") << 7 << "multiplePCPushButtonBack" << int(Qt::Key_Return) << 6;
        // On a radio button Return gives the page's own default button.
        QTest::newRow("restore, No chosen") << 1 << "restoreRadioButtonNo" << int(Qt::Key_Return) << 2;
    }
    void returnOnBack()
    {
        QFETCH(int, stage);
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, expected);
        QOvWizardTestBed bed(stage);
        QVERIFY(bed.active());
        auto* target = bed.wizard->findChild<QAbstractButton*>(focus);
        QVERIFY(target);
        if (auto* radio = qobject_cast<QRadioButton*>(target))
            radio->setChecked(true);
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(target));
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(bed.wizard->stage(), expected);
    }

    // Naming: the first Next makes the workspace, starts at login, builds
    // the folder list and waits for it; a silent list warns after 30 s and
    // a second Next only writes name and icon again, never a second
    // workspace; the list's report moves on.
    void namingWaitsForTheFolderList()
    {
        QOvWizardTestBed bed(2);
        QVERIFY(bed.modal());
        QOvNameYourComputerWidget* name = bed.wizard->nameWidget();
        QVERIFY(name && name->nameEdit());
        QVERIFY(name->iconIndex() >= 1 && name->iconIndex() <= 62);
        QCOMPARE(name->computerName(), QOvFilesSetup::defaultComputerName(QHostInfo::localHostName()));
        name->setComputerName(QStringLiteral("Lab %1 <b>"));
        QPushButton* next = bed.child("nameComputerPushButtonOk");
        next->click();
        QCOMPARE(bed.workspaceCalls(),
                 QStringList{QStringLiteral("workspaces.createLocalWorkspace(%1,").arg(name->iconIndex()) +
                             QStringLiteral("Lab %1 <b>)")});
        QVERIFY(bed.wizard->workspaceCreated());
        QVERIFY(bed.wizard->folderWidget());
        QVERIFY(isRunAtLogin());
        QVERIFY(!next->isEnabled());
        const int timer = bed.wizard->nameTimer();
        QVERIFY(timer != -1);

        bed.fire(timer);
        QCOMPARE(bed.boxTitles(), QStringList{QStringLiteral("Cannot connect to Brimwater servers")});
        QVERIFY(next->isEnabled());
        QCOMPARE(bed.wizard->nameTimer(), -1);

        next->click();
        QCOMPARE(bed.createdWorkspaces(), 1);
        QVERIFY(!next->isEnabled());
        QVERIFY(bed.wizard->nameTimer() != -1);
        QCOMPARE(bed.wizard->stage(), 2);

        emit bed.wizard->folderWidget()->sig_receivedNoUserRoots();
        QCOMPARE(bed.wizard->stage(), 3);
        QCOMPARE(bed.wizard->nameTimer(), -1);
        QVERIFY(!bed.wizard->userHasSyncFolders());
        QCOMPARE(bed.wizard->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

        // Back to naming once the list has reported: Next goes straight on.
        bed.child("localFoldersPushButtonBack")->click();
        QCOMPARE(bed.wizard->stage(), 2);
        QCOMPARE(bed.wizard->maximumSize(), bed.wizard->fixedSize());
        next->click();
        QCOMPARE(bed.wizard->stage(), 3);
        QCOMPARE(bed.createdWorkspaces(), 1);
        QVERIFY(setRunAtLogin(false));
    }

    // The naming page keeps the rename dialog's rules: no empty name, and
    // none another computer of the user has, case ignored. A refused name
    // makes no workspace.
    void namingRefusesWhatTheRenameDialogRefuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("empty") << "" << "Need Name";
        QTest::newRow("blanks only") << "   " << "Need Name";
        QTest::newRow("another computer's, other case") << "laptop " << "Need a different computer name";
        QTest::newRow("a different name") << "Lap top" << "";
    }
    void namingRefusesWhatTheRenameDialogRefuses()
    {
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        QOvWizardTestBed bed(2);
        QOvNameYourComputerWidget* widget = bed.wizard->nameWidget();
        QVERIFY(widget && widget->nameEdit());
        bed.files.core.folders->addWorkspace(L"/ws/laptop", L"Laptop");
        bed.files.core.folders->announceWorkspace(bed.files.workspacesView(), L"/ws/laptop",
                                                  OV::OvFolderListener::ADDED);
        bed.files.core.folders->drain();
        widget->nameEdit()->setText(name);
        bed.child("nameComputerPushButtonOk")->click();
        if (refusal.isEmpty()) {
            QVERIFY(bed.boxes.boxes().isEmpty());
            QCOMPARE(bed.createdWorkspaces(), 1);
            QVERIFY(setRunAtLogin(false));
            return;
        }
        QCOMPARE(bed.boxTitles(), QStringList{refusal});
        QCOMPARE(bed.createdWorkspaces(), 0);
        QVERIFY(!bed.wizard->workspaceCreated());
        QVERIFY(bed.child("nameComputerPushButtonOk")->isEnabled());
    }

    // The list reports once whether the user syncs folders elsewhere; a
    // user root arriving after "none" still counts, "none" after a root
    // does not undo it. (The list's signals reach these slots once the
    // computer is named, above.)
    void folderListReport_data()
    {
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<int>("afterNext");
        QTest::newRow("none") << QStringList{"none"} << 4;
        QTest::newRow("root") << QStringList{"root"} << 8;
        QTest::newRow("none, then root") << QStringList{"none", "root"} << 8;
        QTest::newRow("root, then none") << QStringList{"root", "none"} << 8;
    }
    void folderListReport()
    {
        QFETCH(QStringList, reports);
        QFETCH(int, afterNext);
        QOvWizardTestBed bed(2);
        for (const QString& report : reports) {
            const char* slot = report == QLatin1String("none") ? "slot_receivedNoUserRoots" : "slot_receivedUserRoot";
            QVERIFY(QMetaObject::invokeMethod(bed.wizard.get(), slot));
            QCOMPARE(bed.wizard->stage(), 3);
        }
        QVERIFY(bed.wizard->syncFoldersKnown());
        bed.child("localFoldersPushButtonOk")->click();
        QCOMPARE(bed.wizard->stage(), afterNext);
    }

    // In preview mode every forward button only steps, round to the first
    // page; nothing reaches the core, the shell or the web, no timer runs;
    // the folders page's Back steps backwards; Cancel always rejects.
    void previewOnlySteps()
    {
        QOvWizardTestBed bed(0, true);
        QVERIFY(bed.modal());
        const auto forward = [&bed]() {
            switch (bed.wizard->stage()) {
            case 0:
                bed.signInButton()->click();
                break;
            case 1:
                bed.child("restorePushButtonOk")->click();
                break;
            case 2:
                bed.child("nameComputerPushButtonOk")->click();
                break;
            case 3:
                bed.child("localFoldersPushButtonOk")->click();
                break;
            case 4:
                bed.child("confirmFoldersPushButtonOk")->click();
                break;
            case 5:
                emit bed.wizard->mobilePage()->sig_nextStage();
                break;
            case 6:
                emit bed.wizard->webPage()->sig_nextStage();
                break;
            case 7:
                bed.child("multiplePCPushButtonOk")->click();
                break;
            default:
                bed.child("remoteAccessPushButtonOk")->click();
                break;
            }
        };
        QList<int> stages;
        for (int step = 0; step < 10; ++step) {
            forward();
            stages << bed.wizard->stage();
            QCOMPARE(bed.wizard->result(), 0);
            QVERIFY(bed.wizard->isVisible());
        }
        QCOMPARE(stages, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 1}));
        // The folder list exists for a look at its page, unconnected; the
        // account is left as it was.
        QVERIFY(bed.wizard->folderWidget());
        QVERIFY(!bed.wizard->workspaceCreated());
        QVERIFY(bed.workspaceCalls().isEmpty());
        QVERIFY(bed.files.shell.calls.isEmpty());
        QVERIFY(bed.boxes.boxes().isEmpty());
        QCOMPARE(bed.wizard->signInTimer(), -1);
        QCOMPARE(bed.wizard->nameTimer(), -1);
        QVERIFY(!isRunAtLogin());

        bed.wizard->setStage(3);
        bed.child("localFoldersPushButtonBack")->click();
        QCOMPARE(bed.wizard->stage(), 2);
        bed.wizard->setStage(4);
        bed.child("confirmFoldersPushButtonCancel")->click();
        QCOMPARE(bed.wizard->result(), int(QDialog::Rejected));
    }

    // The form as built: fixed size, titles per page, the product named.
    void formIsBuilt()
    {
        QOvWizardTestBed bed(0);
        QCOMPARE(bed.wizard->fixedSize(), QSize(490, 357));
        QCOMPARE(bed.wizard->minimumSize(), QSize(490, 357));
        QCOMPARE(bed.wizard->maximumSize(), QSize(490, 357));
        QVERIFY(!(bed.wizard->windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(bed.wizard->stackedWidget()->count(), 9);
        const QStringList titles{"Brimwater Login",  "Reinstall",      "Name Your Computer",
                                 "Set Up Sync Folders", "Start Syncing", "Mobile Access (optional)",
                                 "Personal Website", "Multiple PC Sync", "How to Access Other Computers"};
        for (int stage = 0; stage < 9; ++stage) {
            bed.wizard->setStage(stage);
            QCOMPARE(bed.wizard->windowTitle(), titles.at(stage));
        }
        QVERIFY(bed.child<QLabel>("loginLabel")->text().contains(QStringLiteral("Login to Brimwater")));
        QVERIFY(bed.child<QLabel>("labelPageMultiplePCLabel")
                    ->text()
                    .contains(QStringLiteral("download Brimwater Manager from www.brimwater.com.")));
        QVERIFY(bed.child<QLabel>("labelPageConfirmFolders")->text().contains(QStringLiteral("Brimwater will")));
    }
};

OV1_GUI_TEST(QOvSetupWizardNavigationTest)
#include "QOvSetupWizardNavigationTest.moc"
