#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvProxyDialog.h"
#include "QOvProxySettings.h"
#include "QOvProxyTestRecords.h"
#include "QOvScriptedBoxSeam.h"

namespace {

const char* const kProxyEditNames[] = {"lineEditAddress", "lineEditPort", "lineEditUser", "lineEditPassword",
                                       "lineEditDomain"};

QLineEdit* proxyEdit(QWidget* dialog, const char* name)
{
    return dialog->findChild<QLineEdit*>(QLatin1String(name));
}

QRadioButton* proxyRadio(QWidget* dialog, const QString& name)
{
    return dialog->findChild<QRadioButton*>(name);
}

// Which of the five edits are enabled, as "11100" in form order.
QString enabledEdits(QWidget* dialog)
{
    QString flags;
    for (const char* name : kProxyEditNames)
        flags += proxyEdit(dialog, name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return flags;
}

void typeInto(QWidget* dialog, const char* name, const QString& text)
{
    QLineEdit* edit = proxyEdit(dialog, name);
    edit->clear();
    QTest::keyClicks(edit, text);
}

void clickButton(QOvProxyDialog& dialog, QDialogButtonBox::StandardButton which)
{
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QTest::mouseClick(buttons->button(which), Qt::LeftButton);
}

QOvProxySettings storedRecord()
{
    return ov1ManualProxyRecord(QStringLiteral("stored-pw"));
}

// The settings file and the password file as they are on disk, to show
// that nothing was written.
QByteArray storedBytes()
{
    QByteArray bytes;
    for (const QString& path : {QSettings().fileName(), proxyPasswordFilePath()}) {
        QFile file(path);
        bytes += file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }
    return bytes;
}

} // namespace

class QOvProxyDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { ov1UseEmptyProxySettings(QStringLiteral("OvProxyDialogTest")); }

    // The dialog opens on the stored mode with the stored fields, and each
    // mode enables only the edits it uses, also when the user switches.
    void opensOnTheStoredModeAndSwitches_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("enabled");
        QTest::newRow("nothing stored") << false << false << "radioNoProxy" << "00000";
        QTest::newRow("automatic") << true << true << "radioAutoProxy" << "00111";
        QTest::newRow("manual") << true << false << "radioManualProxy" << "11111";
    }
    void opensOnTheStoredModeAndSwitches()
    {
        QFETCH(bool, stored);
        QFETCH(bool, automatic);
        QFETCH(QString, checked);
        QFETCH(QString, enabled);
        if (stored) {
            QOvProxySettings record = storedRecord();
            record.automatic = automatic;
            QVERIFY(writeProxySettings(record));
        }
        QOvProxyDialog dialog;
        QVERIFY(proxyRadio(&dialog, checked)->isChecked());
        QCOMPARE(enabledEdits(&dialog), enabled);
        const QOvProxySettings shown = stored ? storedRecord() : QOvProxySettings();
        QCOMPARE(proxyEdit(&dialog, "lineEditAddress")->text(), shown.hostname);
        QCOMPARE(proxyEdit(&dialog, "lineEditPort")->text(), QString::number(shown.port));
        QCOMPARE(proxyEdit(&dialog, "lineEditPassword")->text(), shown.password);
        QCOMPARE(proxyEdit(&dialog, "lineEditPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Settings Required"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 10000));
        const struct
        {
            const char* radio;
            const char* enabled;
        } switches[] = {{"radioManualProxy", "11111"}, {"radioAutoProxy", "00111"}, {"radioNoProxy", "00000"},
                        {"radioManualProxy", "11111"}};
        for (const auto& s : switches) {
            QTest::mouseClick(proxyRadio(&dialog, QLatin1String(s.radio)), Qt::LeftButton);
            QCOMPARE(enabledEdits(&dialog), QString::fromLatin1(s.enabled));
        }
    }

    // OK stores the chosen mode and every edit's text, those the mode
    // disables included.
    void okStoresTheModeAndEveryEdit_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("automatic");
        QTest::newRow("no proxy") << "radioNoProxy" << false << false;
        QTest::newRow("automatic") << "radioAutoProxy" << true << true;
        QTest::newRow("manual") << "radioManualProxy" << true << false;
    }
    void okStoresTheModeAndEveryEdit()
    {
        QFETCH(QString, radio);
        QFETCH(bool, enabled);
        QFETCH(bool, automatic);
        QVERIFY(writeProxySettings(storedRecord()));
        QOvProxyDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 10000));
        // Typed while manual mode enables everything, then the mode chosen.
        typeInto(&dialog, "lineEditAddress", "typed.example.net");
        typeInto(&dialog, "lineEditPort", "8118");
        typeInto(&dialog, "lineEditUser", "bob");
        typeInto(&dialog, "lineEditPassword", "typed pw");
        typeInto(&dialog, "lineEditDomain", "HOME");
        QTest::mouseClick(proxyRadio(&dialog, radio), Qt::LeftButton);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        clickButton(dialog, QDialogButtonBox::Ok);
        QCOMPARE(accepted.count(), 1);

        QOvProxySettings expected;
        expected.enabled = enabled;
        expected.automatic = automatic;
        expected.hostname = QStringLiteral("typed.example.net");
        expected.port = 8118;
        expected.username = QStringLiteral("bob");
        expected.password = QStringLiteral("typed pw");
        expected.domain = QStringLiteral("HOME");
        QCOMPARE(readProxySettings(), expected);
        QVERIFY(!storedBytes().startsWith("<none>"));
    }

    // A port the user can type but the validator refuses stops OK in manual
    // mode: one error box naming the text, nothing stored, the port selected
    // and focused, the dialog still open. Automatic mode keeps the port as
    // it was, whatever it is.
    void badPortIsRefusedOnlyWhenEntered_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("above range") << "70000";
        QTest::newRow("zero") << "0";
        QTest::newRow("empty") << "";
    }
    void badPortIsRefusedOnlyWhenEntered()
    {
        QFETCH(QString, typed);
        QVERIFY(writeProxySettings(storedRecord()));
        const QByteArray before = storedBytes();
        QOvScriptedBoxSeam seam;
        QOvProxyDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 10000));
        typeInto(&dialog, "lineEditPort", typed);
        QCOMPARE(proxyEdit(&dialog, "lineEditPort")->text(), typed);
        QTest::mouseClick(proxyEdit(&dialog, "lineEditUser"), Qt::LeftButton);
        QSignalSpy finished(&dialog, &QDialog::finished);
        clickButton(dialog, QDialogButtonBox::Ok);

        QCOMPARE(seam.boxes().size(), 1);
        QCOMPARE(seam.boxes()[0].kind, QOvBoxSeam::Critical);
        QCOMPARE(seam.boxes()[0].title, QStringLiteral("Proxy Settings Error"));
        QCOMPARE(seam.boxes()[0].text, QStringLiteral("'%1' is not a valid input value.").arg(typed));
        QCOMPARE(seam.boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog.isVisible());
        QCOMPARE(storedBytes(), before);
        QCOMPARE(dialog.focusWidget(), proxyEdit(&dialog, "lineEditPort"));
        QCOMPARE(proxyEdit(&dialog, "lineEditPort")->selectedText(), typed);

        // The same text under automatic detection is kept as typed.
        QTest::mouseClick(proxyRadio(&dialog, QStringLiteral("radioAutoProxy")), Qt::LeftButton);
        clickButton(dialog, QDialogButtonBox::Ok);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(seam.boxes().size(), 1);
        QOvProxySettings expected = storedRecord();
        expected.automatic = true;
        expected.port = typed.toInt();
        QCOMPARE(readProxySettings(), expected);
    }

    // Cancel, Escape and the close box leave the stored record untouched,
    // however much was edited.
    void cancelWritesNothing()
    {
        QVERIFY(writeProxySettings(storedRecord()));
        const QByteArray before = storedBytes();
        for (int way = 0; way < 3; ++way) {
            QOvProxyDialog dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog, 10000));
            typeInto(&dialog, "lineEditAddress", "changed.example.net");
            typeInto(&dialog, "lineEditPassword", "changed");
            QTest::mouseClick(proxyRadio(&dialog, QStringLiteral("radioNoProxy")), Qt::LeftButton);
            QSignalSpy rejected(&dialog, &QDialog::rejected);
            if (way == 0)
                clickButton(dialog, QDialogButtonBox::Cancel);
            else if (way == 1)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.close();
            QCOMPARE(rejected.count(), 1);
            QCOMPARE(storedBytes(), before);
        }
    }

    // A disk that refuses the record keeps the dialog open with a box, so
    // the user is not told to restart into the old settings.
    void unwritableRecordIsReported()
    {
        QVERIFY(writeProxySettings(storedRecord()));
        // The password's file name taken by a folder: it cannot be replaced.
        QFile::remove(proxyPasswordFilePath());
        QVERIFY(QDir().mkpath(proxyPasswordFilePath() + QStringLiteral("/blocker")));
        QOvScriptedBoxSeam seam;
        QOvProxyDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 10000));
        typeInto(&dialog, "lineEditPassword", "new pw");
        QSignalSpy finished(&dialog, &QDialog::finished);
        clickButton(dialog, QDialogButtonBox::Ok);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(seam.boxes().size(), 1);
        QCOMPARE(seam.boxes()[0].title, QStringLiteral("Proxy Settings Error"));
        QVERIFY(QDir(proxyPasswordFilePath()).removeRecursively());
    }

    void screenshot()
    {
        QVERIFY(writeProxySettings(storedRecord()));
        QOvProxyDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 10000));
        // The form asks for 322 by 387; a taller font's layout may need more.
        QCOMPARE(dialog.width(), 322);
        QVERIFY(dialog.height() >= 387);
        // The wrapped text above does not squeeze the fields below.
        for (const char* name : kProxyEditNames)
            QVERIFY2(proxyEdit(&dialog, name)->height() >= proxyEdit(&dialog, name)->minimumSizeHint().height(), name);
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("label"))->text().contains(QLatin1String("Brimwater servers")));
        QVERIFY(!ov1SaveScreenshot(&dialog, QStringLiteral("QOvProxyDialogTest")).isEmpty());
    }
};

OV1_GUI_TEST(QOvProxyDialogTest)
#include "QOvProxyDialogTest.moc"
