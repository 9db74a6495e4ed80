#include <filesystem>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QtTest>

#include "QOvFilesProcessTestBed.h"
#include "QOvGuiTest.h"

using namespace QOvFilesProcess;

namespace {

// The account's quota: 400 KB, of which the other computer's file takes
// 380 KB (near the limit, less than a tenth free).
constexpr int64_t kQuotaBytes = 400 * 1024;
constexpr int kFileBytes = 380 * 1024;

// The bytes in the service's storage folder.
uintmax_t storedBytes(OvTestServer& server)
{
    uintmax_t total = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(server.dataDirectory() + "/files", error))
    {
        // The service removes content while this walks: a file gone before
        // its size is read counts for nothing.
        std::error_code entryError;
        const uintmax_t size = entry.is_regular_file(entryError) ? entry.file_size(entryError) : 0;
        if (!entryError)
            total += size;
    }
    return total;
}

} // namespace

// The storage figures of the real program against ovserver: the status bar
// shows the account's usage as the service reports it, near the limit, and
// emptying Deleted Files gives the bytes back on the service and in the bar.
class QOvQuotaProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyingDeletedFilesGivesTheBytesBack();
};

void QOvQuotaProcessTest::emptyingDeletedFilesGivesTheBytesBack()
{
    OvTestGui::Options options = filesProcessOptions();
    options.fileQuota = kQuotaBytes;
    OvTestGui gui(options);
    const QString root = gui.folder() + QStringLiteral("/laptop-home/sync");
    QVERIFY(QDir().mkpath(root));
    QVERIFY(writeFile((root + QStringLiteral("/big.bin")).toStdString(), kFileBytes, 'b'));
    OvTestClient laptop(gui.server());
    QVERIFY(openOtherComputersSyncFolder(gui, laptop, root.toStdString(), {QStringLiteral("big.bin")}));
    QVERIFY2(!waitForRow(gui, QStringLiteral("big.bin"), QStringLiteral("Backed Up")).isEmpty(),
             listDiagnostics(gui).constData());

    // Near the limit as the service counts it.
    QVERIFY2(gui.ok({"wait", "30000", "contains", "name=quotaText", "380 KB used | 20 KB free"}),
             gui.command({"text", "name=quotaText"}).constData());
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("gui-process-quota-near")).isEmpty());
    QVERIFY(storedBytes(gui.server()) >= uintmax_t(kFileBytes));

    // Deleted: still in Deleted Files, still counted.
    QVERIFY(gui.ok({"click", "item=big.bin"}));
    QVERIFY(gui.ok({"trigger", "Delete"}));
    const QString deleteBox = QStringLiteral("Delete File from Computer");
    QVERIFY2(gui.ok({"wait", "10000", "find", "title=" + deleteBox}), gui.command({"windows"}).constData());
    QVERIFY(gui.ok({"press", "title=" + deleteBox, "Delete from Computer"}));
    // The box's button is clicked from the event loop and the delete runs
    // from there: Deleted Files takes a click once no box blocks the window.
    QVERIFY2(gui.ok({"wait", "20000", "click", "item=Deleted Files"}), listDiagnostics(gui).constData());
    QVERIFY2(!waitForRow(gui, QStringLiteral("big.bin"), QStringLiteral("|")).isEmpty(),
             listDiagnostics(gui).constData());

    // Emptied: the service's storage and the status bar give the bytes back.
    QVERIFY(gui.ok({"trigger", "Empty Deleted Files"}));
    const QString emptyBox = QStringLiteral("Delete File");
    QVERIFY2(gui.ok({"wait", "10000", "find", "title=" + emptyBox}), gui.command({"windows"}).constData());
    QVERIFY(gui.ok({"press", "title=" + emptyBox, "Delete"}));
    QVERIFY2(gui.ok({"wait", "30000", "contains", "name=quotaText", "0 KB used | 400 KB free"}),
             (gui.command({"text", "name=quotaText"}) + ' ' + QByteArray::fromStdString(gui.server().output()))
                 .constData());
    QVERIFY2(QTest::qWaitFor([&] { return storedBytes(gui.server()) < uintmax_t(kFileBytes); }, 30000),
             QByteArray::number(qulonglong(storedBytes(gui.server()))).constData());
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("gui-process-quota-emptied")).isEmpty());
    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

OV1_GUI_TEST(QOvQuotaProcessTest)
#include "QOvQuotaProcessTest.moc"
