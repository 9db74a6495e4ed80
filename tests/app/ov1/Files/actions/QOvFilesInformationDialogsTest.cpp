/*
 * Opens the information dialogs and the about box and checks their titles, sizes and texts. Two
 * tests go through the commands: runModal takes one step that opens the dialog and one that
 * inspects it, and returns whether it was shown. The restore link test builds QOvRecoverDialog
 * itself and shows it without blocking, so that it can send the link signal and look at the
 * collected URL directly.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "QOvCarrystashDialog.h"
#include "QOvCommandsTestBed.h"
#include "QOvFilesAboutDialog.h"
#include "QOvGuiTest.h"
#include "QOvOpenedUrls.h"
#include "QOvRecoverDialog.h"
#include "QOvSecurityDialog.h"
#include "QOvWebDriveDialog.h"

// The Help menu's information dialogs and the about box: what each shows,
// the restore dialog's link, the read-only build line; a screenshot of
// each for a reader.
class QOvFilesInformationDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void informationDialogs_data()
    {
        // The row number is what showInformation() takes, 29 to 32 here. contentLabel is an object
        // name, and Deepstore's text sits in label_2 where the others use labelContent.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("contentLabel");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("filled");
        QTest::newRow("Carrystash") << 29 << "Carrystash" << "labelContent" << "What is the Carrystash?"
                                    << "1. Install Brimwater on multiple computers.";
        QTest::newRow("Deepstore") << 30 << "Deepstore" << "label_2" << "What is the Deepstore?"
                                   << "that you do not want to automatically sync";
        QTest::newRow("Security") << 31 << "Security Information" << "labelContent"
                                  << "Your files are secure with Brimwater"
                                  << "Brimwater stores copies of your files in multiple world-class data centers.";
        QTest::newRow("Restore") << 32 << "Restore Files" << "labelContent" << "How to Restore Files?"
                                 << "1. Install Brimwater Manager on a new computer.";
    }

    // Each row opens its dialog over the main window, the product names
    // filled in, fixed in size, with a picture.
    void informationDialogs()
    {
        QFETCH(int, row);
        QFETCH(QString, title);
        QFETCH(QString, contentLabel);
        QFETCH(QString, heading);
        QFETCH(QString, filled);
        QOvCommandsTestBed bed;
        // The checks sit in a lambda, so a failing one leaves only the lambda: the failure is
        // recorded and the test goes on to the check of shown.
        const bool shown = QOvCommandsTestBed::runModal([&] { bed.commands->showInformation(row); },
                                    [&](QDialog* dialog) {
                                        QCOMPARE(dialog->parentWidget(), &bed.window);
                                        QCOMPARE(dialog->windowTitle(), title);
                                        QCOMPARE(dialog->size(), QSize(490, 357));
                                        // Equal minimum and maximum sizes are what keeps the user
                                        // from resizing the dialog.
                                        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
                                        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
                                        auto* content = dialog->findChild<QLabel*>(contentLabel);
                                        QVERIFY(content);
                                        // The label holds rich text. Passing it through a document
                                        // drops the tags, so a sentence with markup inside it can
                                        // still be found.
                                        QTextDocument document;
                                        document.setHtml(content->text());
                                        const QString text = document.toPlainText();
                                        QVERIFY2(text.contains(heading), qPrintable(text));
                                        QVERIFY2(text.contains(filled), qPrintable(text));
                                        // A left-over %1 would mean that a product name wasn't
                                        // filled in.
                                        QVERIFY(!text.contains(QStringLiteral("%1")));
                                        auto* picture = dialog->findChild<QLabel*>(QStringLiteral("label"));
                                        QVERIFY(picture && !picture->pixmap(Qt::ReturnByValue).isNull());
                                        QVERIFY(!ov1SaveScreenshot(dialog, QStringLiteral("files-info-") +
                                                                               QString::fromLatin1(QTest::currentDataTag()))
                                                     .isEmpty());
                                    });
        // If the dialog never came up, none of the checks would have run and the test would pass
        // without this line.
        QVERIFY(shown);
    }

    // The restore dialog's link opens the site's restore page, whatever
    // the link's own target says, and the dialog stays open.
    void restoreLinkOpensRestorePage()
    {
        QOvCommandsTestBed bed;
        QOvOpenedUrls opened;
        bed.files.shell.adminHost = QStringLiteral("admin.example.net");
        QOvRecoverDialog dialog(&bed.window);
        dialog.show();
        auto* content = dialog.findChild<QLabel*>(QStringLiteral("labelContent"));
        QVERIFY(content);
        QVERIFY(content->text().contains(QStringLiteral("href=\"restoreComputer\"")));
        // With openExternalLinks set, QLabel would open the href itself and not emit
        // linkActivated, so the dialog could not choose the page.
        QVERIFY(!content->openExternalLinks());
        // Emitting the signal stands in for a click. The URL is checked right after, so the
        // handler must open the page within the emit.
        emit content->linkActivated(QStringLiteral("restoreComputer"));
        QCOMPARE(opened.urls().size(), 1);
        const QString url = opened.urls().first().toString();
        QVERIFY2(url.contains(QStringLiteral("admin.example.net")) && url.endsWith(QStringLiteral("/restoreFiles")),
                 qPrintable(url));
        QVERIFY(!url.contains(QStringLiteral("restoreComputer")));
        QVERIFY(dialog.isVisible());
    }

    // About: the client's version on a line that can be selected and
    // copied but not changed.
    void aboutBox()
    {
        QOvCommandsTestBed bed;
        const bool shown = QOvCommandsTestBed::runModal([&] { bed.commands->showAboutDialog(); },
                                    [&](QDialog* dialog) {
                                        QCOMPARE(dialog->windowTitle(), QStringLiteral("About Brimwater Manager"));
                                        QCOMPARE(dialog->size(), QSize(525, 415));
                                        auto* build = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
                                        QVERIFY(build);
                                        // Compared with the shell's own value, so a new version
                                        // needs no change here.
                                        QCOMPARE(build->text(), bed.files.shell.clientVersion());
                                        QVERIFY(build->isReadOnly());
                                        build->setFocus();
                                        // Typing over a full selection would replace the text of
                                        // an editable line. That text and selection survive the
                                        // keys shows the line to be read-only yet still
                                        // selectable.
                                        build->selectAll();
                                        QTest::keyClicks(build, QStringLiteral("typed"));
                                        QCOMPARE(build->text(), bed.files.shell.clientVersion());
                                        QCOMPARE(build->selectedText(), bed.files.shell.clientVersion());
                                        QVERIFY(!ov1SaveScreenshot(dialog, QStringLiteral("files-about")).isEmpty());
                                    });
        QVERIFY(shown);
    }
};

// Q_OBJECT is used in a source file, so moc's output has to be included after the class.
OV1_GUI_TEST(QOvFilesInformationDialogsTest)
#include "QOvFilesInformationDialogsTest.moc"
