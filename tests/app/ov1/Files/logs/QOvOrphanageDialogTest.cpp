/*
 * Plays the core's part against the dialog that lists orphaned files and folders and moves them
 * away. A test opens the dialog, waits until it has asked the fake folder module for a view, then
 * announces items and the end of a round on that view. It drains the module after announcing and
 * only then checks the rows, the buttons, the boxes shown or the recorded calls. Every test gets
 * new fakes, and the dialog has to be destroyed before them because it works through raw pointers
 * to them.
 */
#include <memory>

#include <QItemSelectionModel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include "QOvFakeCore.h"
#include "QOvFakeFolders.h"
#include "QOvFakeShell.h"
#include "QOvGuiTest.h"
#include "QOvOrphanageDialog.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvUiUtil.h"

namespace {

// Expected both when a search finds nothing and when the last listed orphan has gone.
const char* const kNothingFound = "No reclaimable storage was found. All your files are accessible.";

} // namespace

class QOvOrphanageDialogTest : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object, so init() empties it; the fakes are given its address and
    // record their calls in it.
    QOvFakeCallLog m_log;
    std::unique_ptr<QOvFakeFolderModule> m_folders;
    std::unique_ptr<QOvFakeSession> m_session;
    std::unique_ptr<QOvScriptedBoxSeam> m_boxes;
    std::unique_ptr<QOvFakeShell> m_logger;
    std::unique_ptr<QOvOrphanageDialog> m_dialog;

    // The dialog on screen with its query open: the view it asked for.
    OV::OvView* openDialog()
    {
        // There is no parent widget, so the unique_ptr is the only owner and resetting it destroys
        // the dialog.
        m_dialog = std::make_unique<QOvOrphanageDialog>(nullptr, m_folders.get(), m_session.get());
        m_dialog->show();
        if (!QTest::qWaitForWindowExposed(m_dialog.get()))
            return nullptr;
        // The view need not exist yet when the window appears, so this polls for up to 5 seconds.
        // Null tells the caller that the window or the view never came.
        if (!QTest::qWaitFor([this]() { return !m_folders->liveViews().empty(); }, 5000))
            return nullptr;
        return m_folders->liveViews().back();
    }
    // Three orphans reported, then the round's end: the results.
    OV::OvView* openWithThree()
    {
        // The records are added first, since the announcements below name them only by path.
        m_folders->addFile(L"f/a", L"alpha.txt");
        m_folders->addFolder(L"d/b", L"beta");
        m_folders->addFile(L"f/c", L"gamma");
        OV::OvView* view = openDialog();
        if (!view)
            return nullptr;
        // The last argument is the kind of change: 0 adds a row, 1 updates it and 2 takes it away.
        m_folders->announceFile(view, L"f/a", 0);
        m_folders->announceFolder(view, L"d/b", 0);
        m_folders->announceFile(view, L"f/c", 0);
        // The end of the round is what turns the searching dialog into the results list.
        m_folders->announceComplete(view);
        m_folders->drain();
        return view;
    }
    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < m_dialog->listWidget()->count(); ++i)
            names << m_dialog->listWidget()->item(i)->text();
        return names;
    }
    void selectRows(const QList<int>& rows)
    {
        // Select adds to the current selection instead of replacing it, so the order of the given
        // rows becomes the order of selection.
        QListWidget* list = m_dialog->listWidget();
        for (int row : rows)
            list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select);
    }

private slots:
    void init()
    {
        m_log.clear();
        m_folders = std::make_unique<QOvFakeFolderModule>(&m_log);
        m_session = std::make_unique<QOvFakeSession>(&m_log, L"ann", L"Ann", 12);
        m_boxes = std::make_unique<QOvScriptedBoxSeam>();
        m_logger = std::make_unique<QOvFakeShell>();
        // uiLogger is a raw pointer that does not own the shell; cleanup() clears it before the
        // shell is destroyed.
        uiLogger = m_logger.get();
    }
    void cleanup()
    {
        // The dialog goes first because its destructor still asks the folder module to remove the
        // view.
        m_dialog.reset();
        uiLogger = nullptr;
        m_logger.reset();
        m_boxes.reset();
        m_folders.reset();
    }

    // No orphan: the search ends rejected and says so.
    void nothingFound()
    {
        OV::OvView* view = openDialog();
        QVERIFY(view);
        QVERIFY(m_dialog->isSearching());
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Searching for Reclaimable Storage"));
        QVERIFY(!ov1SaveScreenshot(m_dialog.get(), QStringLiteral("reclaim-searching")).isEmpty());
        // The round ends with no item announced, which is the case that closes the dialog with a
        // box.
        m_folders->announceComplete(view);
        m_folders->drain();
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QCOMPARE(m_boxes->boxes().size(), 1);
        QCOMPARE(m_boxes->boxes().at(0).title, QStringLiteral("Reclaim Storage"));
        QCOMPARE(m_boxes->boxes().at(0).text, QLatin1String(kNothingFound));
    }

    // Three orphans: the list, the move buttons off until a selection,
    // the moves in selection order, the items going only as the core
    // reports them gone, and the dialog ending once all are gone.
    void threeOrphansMovedInSelectionOrder_data()
    {
        QTest::addColumn<bool>("toDeepstore");
        QTest::newRow("Deepstore") << true;
        QTest::newRow("Deleted Files") << false;
    }
    void threeOrphansMovedInSelectionOrder()
    {
        QFETCH(bool, toDeepstore);
        OV::OvView* view = openWithThree();
        QVERIFY(view);
        QVERIFY(!m_dialog->isSearching());
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Reclaim Storage"));
        QCOMPARE(listed(), (QStringList{"alpha.txt", "beta", "gamma"}));
        QVERIFY(!m_dialog->deepstoreButton()->isEnabled());
        QVERIFY(!m_dialog->deletedFilesButton()->isEnabled());
        if (toDeepstore)
            QVERIFY(!ov1SaveScreenshot(m_dialog.get(), QStringLiteral("reclaim-results")).isEmpty());

        // Rows 2, 0, 1 are gamma, alpha.txt and beta, so the calls must come as f/c, f/a, d/b and
        // not in list order.
        selectRows({2, 0, 1});
        QVERIFY(m_dialog->deepstoreButton()->isEnabled());
        QVERIFY(m_dialog->deletedFilesButton()->isEnabled());
        QPushButton* button = toDeepstore ? m_dialog->deepstoreButton() : m_dialog->deletedFilesButton();
        QTest::mouseClick(button, Qt::LeftButton);
        const QString op = toDeepstore ? QStringLiteral("orphans.moveToDeepstore") : QStringLiteral("orphans.moveToRecycleBin");
        QCOMPARE(m_log.callsTo(op), (QStringList{op + "(f/c)", op + "(f/a)", op + "(d/b)"}));
        // Asking for the moves removes no row; all three stay until the core announces them gone.
        QCOMPARE(listed().size(), 3);

        // The buttons follow the selection, not the rows: three are still listed, yet both buttons
        // go off.
        m_dialog->listWidget()->clearSelection();
        QVERIFY(!m_dialog->deepstoreButton()->isEnabled());
        QVERIFY(!m_dialog->deletedFilesButton()->isEnabled());

        // One of three is gone, so the end of this round finds two rows left and must neither
        // close the dialog nor show a box.
        m_folders->announceFile(view, L"f/c", 2);
        m_folders->announceComplete(view);
        m_folders->drain();
        QCOMPARE(listed(), (QStringList{"alpha.txt", "beta"}));
        QVERIFY(m_dialog->isVisible());
        QVERIFY(m_boxes->boxes().isEmpty());

        // Now the list is empty when the round ends, and the dialog closes with the same text as a
        // search that found nothing.
        m_folders->announceFile(view, L"f/a", 2);
        m_folders->announceFolder(view, L"d/b", 2);
        m_folders->announceComplete(view);
        m_folders->drain();
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_boxes->boxes().size(), 1);
        QCOMPARE(m_boxes->boxes().at(0).text, QLatin1String(kNothingFound));
    }

    // A move the core refuses is logged and its item stays.
    void aRefusedMoveIsLoggedAndStays()
    {
        OV::OvView* view = openWithThree();
        QVERIFY(view);
        // Makes the fake core refuse the move of this one record.
        m_folders->record(L"f/a")->saves = false;
        selectRows({0});
        QTest::mouseClick(m_dialog->deepstoreButton(), Qt::LeftButton);
        // The attempt and its failure are separate log lines, and both name the orphan's path.
        QVERIFY(m_logger->logLines.contains(QStringLiteral("Moving orphan f/a to deepstore")));
        QVERIFY(m_logger->logLines.contains(QStringLiteral("Moving orphan f/a to deepstore failed")));
        QCOMPARE(listed().size(), 3);
    }

    // Changes for paths the list does not hold change nothing; a second
    // "added" lists the orphan twice and the newer item is the one that
    // follows later changes; a rename shows.
    void updatesFollowThePath()
    {
        OV::OvView* view = openWithThree();
        QVERIFY(view);
        // The fake core knows f/x, but it was never announced as added, so neither the update nor
        // the removal may touch the list.
        m_folders->addFile(L"f/x", L"unknown");
        m_folders->announceFile(view, L"f/x", 1);
        m_folders->announceFile(view, L"f/x", 2);
        m_folders->announceFile(view, L"f/a", 0);
        // Two rows now stand for f/a. The new name shows only in the later one, at the end, while
        // the first keeps alpha.txt.
        m_folders->record(L"f/a")->displayName = L"alpha renamed.txt";
        m_folders->announceFile(view, L"f/a", 1);
        m_folders->drain();
        QCOMPARE(listed(), (QStringList{"alpha.txt", "beta", "gamma", "alpha renamed.txt"}));
        // One removal takes one row, the newer; the older row for the same path stays listed.
        m_folders->announceFile(view, L"f/a", 2);
        m_folders->drain();
        QCOMPARE(listed(), (QStringList{"alpha.txt", "beta", "gamma"}));
    }

    // Closed while searching: the late answer shows nothing and the view
    // is removed once, with the dialog; closed before the query opened,
    // the view is still asked to go (null) once.
    void closedWhileSearching()
    {
        OV::OvView* view = openDialog();
        QVERIFY(view);
        m_dialog->reject();
        m_folders->announceComplete(view);
        m_folders->drain();
        QVERIFY(m_boxes->boxes().isEmpty());
        // Rejecting only hides the dialog. The view is kept until the destructor runs, hence no
        // removal before the reset and exactly one after it.
        QCOMPARE(m_log.callsTo(QStringLiteral("removeOrphanageView")).size(), 0);
        m_dialog.reset();
        QCOMPARE(m_log.callsTo(QStringLiteral("removeOrphanageView")).size(), 1);

        // Drops the first dialog's calls so that the counts below belong to the second alone.
        m_log.clear();
        {
            // Never shown, so it never asks for a view; leaving the scope destroys it at once.
            QOvOrphanageDialog early(nullptr, m_folders.get(), m_session.get());
        }
        QCOMPARE(m_log.callsTo(QStringLiteral("createOrphanageView")).size(), 0);
        QCOMPARE(m_log.callsTo(QStringLiteral("removeOrphanageView")).size(), 1);
    }
};

OV1_GUI_TEST(QOvOrphanageDialogTest)
#include "QOvOrphanageDialogTest.moc"
