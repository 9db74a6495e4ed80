#include <QClipboard>
#include <QTest>

#include "QOvCommandsTestBed.h"
#include "QOvFilesMimeData.h"
#include "QOvFilesMimeManager.h"
#include "QOvGuiTest.h"

namespace {

using Rows = QList<QPair<QString, QOvDetailsRowSpec>>;

Rows listing()
{
    QOvDetailsRowSpec folder;
    folder.folder = true;
    QOvDetailsRowSpec bundle = folder;
    bundle.bundle = true;
    QOvDetailsRowSpec remote;
    remote.localCopy = false;
    return {{QStringLiteral("a"), {}},
            {QStringLiteral("r"), remote},
            {QStringLiteral("F"), folder},
            {QStringLiteral("App.bundle"), bundle}};
}

// Where the pastes went, instead of the tasks.
struct RecordingStarter : QOvFilesDropStarter {
    void copyFiles(const QList<QOvSdkTypedRecord>& records, const QString& source, const QString& target,
                   const QString&) override
    {
        QStringList ids;
        for (const QOvSdkTypedRecord& record : records)
            ids << record.id;
        calls << QStringLiteral("copy %1 from %2 to %3").arg(ids.join(QLatin1Char(',')), source, target);
    }
    void moveFiles(const QList<QOvSdkTypedRecord>&, const QString&, const QString& target, const QString&) override
    {
        calls << QStringLiteral("move to %1").arg(target);
    }
    void importFiles(const QStringList&, const QString& target, const QString&, bool) override
    {
        calls << QStringLiteral("import to %1").arg(target);
    }
    QStringList calls;
};

} // namespace

// Cut, copy and paste from the Files window: what goes on the clipboard,
// the offline warning, and where a paste lands.
class QOvFilesCommandsClipboardTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QApplication::clipboard()->clear(); }

    // Offline, copying a file without a local copy warns once and still
    // copies; a cut warns not.
    void offlineCopyWarns()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), listing());
        OV::OvSession* session = bed.files.shell.fakeSession;
        bed.focusList({"a", "r"});
        bed.files.shell.fakeSession = nullptr;
        bed.commands->cutOrCopy(false);
        const bool copied = QOvFilesMimeManager::isOwnData(QApplication::clipboard()->mimeData()) &&
                            !QOvFilesMimeManager::isOwnCut(QApplication::clipboard()->mimeData());
        bed.commands->cutOrCopy(true);
        bed.files.shell.fakeSession = session;
        QVERIFY(copied);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().first().title, QStringLiteral("Cannot Copy"));
        QCOMPARE(bed.boxes.boxes().first().text,
                 QStringLiteral("When you are working offline, you cannot copy a file that has not been downloaded "
                                "(these files appear gray.)"));
        QVERIFY(QOvFilesMimeManager::isOwnCut(QApplication::clipboard()->mimeData()));
        // The list keeps the focus.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(bed.view()));
    }

    // Paste from the list goes into the one folder selected, but beside a
    // bundle; from elsewhere into the folder shown. A cut from the tree
    // takes the current folder out of its parent.
    void pasteTargets()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), listing());
        RecordingStarter starter;
        bed.files.manager()->mimeManager()->setDropStarter(&starter);
        bed.focusList({"a"});
        bed.commands->cutOrCopy(false);
        bed.focusList({"F"});
        bed.commands->paste(true);
        bed.focusList({"App.bundle"});
        bed.commands->paste(true);
        bed.focusList({"F"});
        bed.commands->paste(false);
        bed.focusList({"F", "a"});
        bed.commands->paste(true);
        QCOMPARE(starter.calls, (QStringList{"copy /f/docs/a from /f/docs to /f/docs/F",
                                             "copy /f/docs/a from /f/docs to /f/docs",
                                             "copy /f/docs/a from /f/docs to /f/docs",
                                             "copy /f/docs/a from /f/docs to /f/docs"}));
        bed.open(QOvCommandsTestBed::sub());
        bed.focusTree();
        bed.commands->cutOrCopy(true);
        QVERIFY(QOvFilesMimeManager::isOwnCut(QApplication::clipboard()->mimeData()));
        bed.open(QOvCommandsTestBed::pics());
        bed.commands->paste(false);
        QCOMPARE(starter.calls.last(), QStringLiteral("move to /f/pics"));
        bed.files.manager()->mimeManager()->setDropStarter(nullptr);
    }

    // Deleting what was cut or copied empties the clipboard; nothing else
    // is pasted from it.
    void deletionClearsOwnClipboard()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), listing());
        bed.focusList({"a"});
        bed.commands->cutOrCopy(false);
        QVERIFY(QOvFilesMimeManager::isOwnData(QApplication::clipboard()->mimeData()));
        bed.boxes.answer(QMessageBox::Yes);
        bed.commands->deleteTargets(false);
        QVERIFY(!QOvFilesMimeManager::isOwnData(QApplication::clipboard()->mimeData()));
    }
};

OV1_GUI_TEST(QOvFilesCommandsClipboardTest)
#include "QOvFilesCommandsClipboardTest.moc"
