#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QScopeGuard>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "../core/QOvFilesTestBed.h"
#include "QOvFilesTaskManager.h"
#include "QOvFsUiMessagePublisher.h"
#include "QOvGuiTest.h"
#include "QOvMigrationProgressFgTask.h"
#include "QOvMigrationProgressListener.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStrings.h"

namespace {

// The engine's side of one question: counts its answers and notes the text
// and the thread each came on.
class QOvRecordedAnswer : public OV::OvFsUiMessagePublisher::Listener
{
public:
    void handleResponse(const wchar_t* clickedButtonText) override
    {
        answer = ovQString(clickedButtonText);
        thread = QThread::currentThread();
        answers.fetchAndAddOrdered(1);
    }
    QAtomicInt answers;
    QString answer;
    QThread* thread = nullptr;
};

using Migration = OV::OvFsSyncMigrationProgressListener;

// Calls back once, from inside the loop of the first dialog shown while it
// lives, with that dialog.
class QOvOnDialogShown : public QObject
{
public:
    explicit QOvOnDialogShown(std::function<void(QWidget*)> whenShown) : m_whenShown(std::move(whenShown))
    {
        qApp->installEventFilter(this);
    }
    ~QOvOnDialogShown() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QDialog* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() == QEvent::Show && dialog && m_whenShown) {
            QTimer::singleShot(0, dialog, [dialog, call = std::exchange(m_whenShown, nullptr)] { call(dialog); });
        }
        return false;
    }

private:
    std::function<void(QWidget*)> m_whenShown;
};

QString dialogTexts(QWidget* dialog)
{
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    return texts.join(QLatin1Char('|'));
}

} // namespace

class QOvCoreMessagesTest : public QObject
{
    Q_OBJECT
private slots:
    // The migration in the progress dialog: the preparing text first, then
    // a bar that wraps at 2048 with the count of entries, closed when done.
    void migrationProgressInTheDialog()
    {
        QOvFilesTestBed bed;
        bed.start();
        Migration* engine = bed.core.fsSync->migrationListener();
        int seenValue = -1;
        QString seenTexts;
        QString preparing;
        bool sawDialog = false;
        // The steps run from inside the dialog's loop once it shows; the
        // engine's end always comes, so a failed step never leaves it open.
        QOvOnDialogShown watcher([&](QWidget* dialog) {
            auto end = qScopeGuard([&] { engine->progressUpdate(Migration::OV_MIGRATION_DONE, nullptr, 5000); });
            sawDialog = true;
            QTRY_VERIFY(dialogTexts(dialog).contains(QStringLiteral("Preparing to update")));
            preparing = dialogTexts(dialog);
            engine->progressUpdate(Migration::OV_MIGRATION_PROGRESS, L"row 5000", 5000);
            QProgressBar* bar = dialog->findChild<QProgressBar*>();
            QVERIFY(bar);
            QTRY_COMPARE(bar->value(), 904);
            seenValue = bar->value();
            seenTexts = dialogTexts(dialog);
            QVERIFY(!ov1SaveScreenshot(dialog, QStringLiteral("migration-progress")).isEmpty());
        });
        engine->progressUpdate(Migration::OV_MIGRATION_STARTED, nullptr, 0);
        QTRY_VERIFY(sawDialog);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(seenValue, 904);
        QVERIFY2(seenTexts.contains(QStringLiteral("Processed 5000 entries. This may take a few minutes.")),
                 qPrintable(seenTexts));
        QVERIFY2(!preparing.contains(QStringLiteral("Processed")), qPrintable(preparing));
        QVERIFY(bed.shell.calls.contains(QStringLiteral("addTask(QOvMigrationProgressFgTask)")));
    }

    // Done before the dialog ran the task: the task finishes as it starts.
    void migrationDoneBeforeTheTaskRuns()
    {
        QOvFilesTestBed bed;
        bed.start();
        Migration* engine = bed.core.fsSync->migrationListener();
        engine->progressUpdate(Migration::OV_MIGRATION_STARTED, nullptr, 0);
        engine->progressUpdate(Migration::OV_MIGRATION_PROGRESS, L"early", 10);
        engine->progressUpdate(Migration::OV_MIGRATION_DONE, nullptr, 10);
        QTRY_VERIFY(bed.shell.calls.contains(QStringLiteral("addTask(QOvMigrationProgressFgTask)")));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(bed.shell.tasks.size(), 1);
    }

    // A failed migration: the error box, then the program quits.
    void migrationFailureQuits()
    {
        QOvFilesTestBed bed;
        bed.start();
        QOvScriptedBoxSeam boxes;
        bed.core.fsSync->migrationListener()->progressUpdate(Migration::OV_MIGRATION_FAILED, nullptr, 0);
        QCOMPARE(boxes.boxes().size(), 1);
        const QOvScriptedBoxSeam::Box& box = boxes.boxes().first();
        QCOMPARE(box.kind, QOvBoxSeam::Critical);
        QCOMPARE(box.title, QStringLiteral("Error Updating Brimwater Database"));
        QVERIFY(box.text.startsWith(QStringLiteral("A problem occurred while updating your Brimwater database.")));
        QVERIFY(box.text.contains(QStringLiteral("relaunch Brimwater Manager.")));
        QCOMPARE(int(box.buttons), int(QMessageBox::Close));
        QCOMPARE(box.buttonTexts.value(QMessageBox::Close), QStringLiteral("&Quit Brimwater"));
        QCOMPARE(bed.shell.calls.filter(QStringLiteral("quit()")).size(), 1);
    }

    // The engine's buttons, in order; the last answers Escape.
    void questionButtonsAndEscape()
    {
        QOvFsUiMessagePublisher publisher;
        QOvScriptedBoxSeam boxes;
        QStringList buttons;
        QString shot;
        boxes.holdNextOpen([&] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                boxes.endOpenBox();
                return;
            }
            for (QAbstractButton* button : box->buttons())
                buttons << button->text();
            shot = ov1SaveScreenshot(box, QStringLiteral("engine-question"));
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QOvRecordedAnswer answer;
        publisher.showMessage(L"Sync", L"Go on?", L"Retry;;Cancel;", &answer);
        QCOMPARE(buttons.size(), 2);
        QVERIFY(!shot.isEmpty());
        QVERIFY(buttons.contains(QStringLiteral("Retry")));
        QCOMPARE(boxes.boxes().first().textButtons, (QStringList{"Retry", "Cancel"}));
        QCOMPARE(answer.answers.loadAcquire(), 1);
        QCOMPARE(answer.answer, QStringLiteral("Cancel"));

        // No listener: the box shows and nobody is answered.
        publisher.showMessage(L"Note", L"Just so you know", L"Ok", nullptr);
        QCOMPARE(boxes.boxes().size(), 2);
    }

    // Asked from an engine thread: the box comes on the GUI thread and the
    // engine's call does not wait for it; the answer comes once.
    void questionFromAnotherThread()
    {
        QOvFsUiMessagePublisher publisher;
        QOvScriptedBoxSeam boxes;
        boxes.answerText(0);
        QOvRecordedAnswer answer;
        std::thread engine([&] { publisher.showMessage(L"Sync", L"From a worker", L"Yes;No", &answer); });
        engine.join();
        QCOMPARE(answer.answers.loadAcquire(), 0);
        QTRY_COMPARE(answer.answers.loadAcquire(), 1);
        QCOMPARE(answer.thread, QThread::currentThread());
        QCOMPARE(answer.answer, QStringLiteral("Yes"));
        QCOMPARE(boxes.boxes().size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(answer.answers.loadAcquire(), 1);
    }

    // Questions still waiting for their box at shut-down are answered with
    // no button, once.
    void unshownQuestionsAnsweredAtShutDown()
    {
        QOvScriptedBoxSeam boxes;
        QOvRecordedAnswer first;
        QOvRecordedAnswer second;
        {
            QOvFsUiMessagePublisher publisher;
            std::thread engine([&] {
                publisher.showMessage(L"A", L"a", L"Ok", &first);
                publisher.showMessage(L"B", L"b", L"Ok", &second);
            });
            engine.join();
        }
        QCOMPARE(first.answers.loadAcquire(), 1);
        QCOMPARE(second.answers.loadAcquire(), 1);
        QCOMPARE(first.answer, QString());
        QCoreApplication::processEvents();
        QCOMPARE(first.answers.loadAcquire(), 1);
        QVERIFY(boxes.boxes().isEmpty());
    }
};

OV1_GUI_TEST(QOvCoreMessagesTest)
#include "QOvCoreMessagesTest.moc"
