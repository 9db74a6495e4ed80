/*
 * Lists orphaned records in a modal dialog and moves the selected ones away. The constructor
 * builds a searching frame and a results frame, shows the first and queues slot_openQuery(), which
 * opens a view on the folder module. The view's answers come back through the listener:
 * slot_recChanged() keeps the list and the path index in step, and slot_updatesComplete() chooses
 * between the results and a closing message. A move only asks the core; the row goes when the core
 * reports the removal. Once m_ended is set, further answers are ignored.
 */
#include "QOvOrphanageDialog.h"

#include <string>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMetaObject>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "QOvBoxSeam.h"
#include "QOvLoggerInterface.h"
#include "QOvOrphanageListener.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"

namespace {

// A lower level is more important: at log level 5 the failed moves (5) are written, but not the
// attempts (6).
void orphanageLog(int level, const QString& text)
{
    if (uiLogger && uiLogger->logLevel() >= level)
        uiLogger->log(level, text);
}

// type arrives as a plain int from the listener, whose own RecordType must keep the same numbers
// as the dialog's. Another value gives an empty icon.
QIcon orphanIcon(int type)
{
    QStyle* style = QApplication::style();
    if (type == QOvOrphanageDialog::OrphanFile)
        return style->standardIcon(QStyle::SP_FileIcon);
    if (type == QOvOrphanageDialog::OrphanFolder)
        return style->standardIcon(QStyle::SP_DirIcon);
    return QIcon();
}

} // namespace

// One way of moving an orphan: into the Deepstore folder or Deleted Files.
// A move the core refuses is logged; the item then stays listed.
class QOvOrphanageDialog::MoveDelegate
{
public:
    MoveDelegate(OV::OvOrphanageView* view, const char* destination) : m_view(view), m_destination(destination) {}
    virtual ~MoveDelegate() = default;

    // Logs around the move() that a subclass supplies. A null view counts as a refused move, so
    // move() itself may use m_view unchecked.
    bool apply(const std::wstring& path)
    {
        const QString text = ovQString(path);
        orphanageLog(6, QStringLiteral("Moving orphan %1 to %2").arg(text, QLatin1String(m_destination)));
        const bool moved = m_view && move(path.c_str());
        if (!moved)
            orphanageLog(5, QStringLiteral("Moving orphan %1 to %2 failed").arg(text, QLatin1String(m_destination)));
        return moved;
    }

protected:
    virtual bool move(const wchar_t* path) = 0;
    OV::OvOrphanageView* m_view;

private:
    // Only the pointer is kept, so the text must outlive the delegate; both subclasses pass
    // literals.
    const char* m_destination;
};

QOvOrphanageDialog::QOvOrphanageDialog(QWidget* parent, OV::OvFolderModule* folderModule, OV::OvSession* session)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_folderModule(folderModule),
      m_session(session)
{
    setObjectName(QStringLiteral("QOvOrphanageDialog"));

    m_searchingFrame = new QFrame(this);
    auto* searching = new QVBoxLayout(m_searchingFrame);
    searching->addWidget(new QLabel(tr("Searching..."), m_searchingFrame));
    auto* searchRow = new QHBoxLayout;
    auto* bar = new QProgressBar(m_searchingFrame);
    // An empty range makes the bar show activity without a percentage, as the number of orphans is
    // not known beforehand.
    bar->setRange(0, 0);
    searchRow->addWidget(bar, 1);
    auto* cancelBox = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, m_searchingFrame);
    connect(cancelBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    searchRow->addWidget(cancelBox);
    searching->addLayout(searchRow);
    m_searchingFrame->hide();

    m_resultsFrame = new QFrame(this);
    auto* results = new QVBoxLayout(m_resultsFrame);
    auto* explanation = new QLabel(tr("The following files are using storage but are currently inaccessible. You "
                                      "can retrieve them by moving them to the Deepstore folder."),
                                   m_resultsFrame);
    explanation->setWordWrap(true);
    results->addWidget(explanation);
    m_list = new QListWidget(m_resultsFrame);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &QOvOrphanageDialog::slot_listSelectionChanged);
    results->addWidget(m_list, 1);
    auto* moveRow = new QHBoxLayout;
    moveRow->addWidget(new QLabel(tr("Move to:"), m_resultsFrame));
    m_deepstoreButton = new QPushButton(tr("Deepstore"), m_resultsFrame);
    m_deletedButton = new QPushButton(tr("Deleted Files"), m_resultsFrame);
    for (QPushButton* button : {m_deepstoreButton, m_deletedButton}) {
        // Keeps Enter from triggering a move when the focus is elsewhere in the dialog.
        button->setAutoDefault(false);
        // Nothing is selected at first. From then on sig_selectionEmpty drives setDisabled
        // directly, so true means disabled.
        button->setDisabled(true);
        connect(this, &QOvOrphanageDialog::sig_selectionEmpty, button, &QPushButton::setDisabled);
        moveRow->addWidget(button);
    }
    connect(m_deepstoreButton, &QPushButton::clicked, this, &QOvOrphanageDialog::slot_moveToArchiveClicked);
    connect(m_deletedButton, &QPushButton::clicked, this, &QOvOrphanageDialog::slot_moveToDeletedClicked);
    moveRow->addStretch();
    results->addLayout(moveRow);
    auto* line = new QFrame(m_resultsFrame);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1").arg(QPalette().color(QPalette::Mid).name()));
    results->addWidget(line);
    auto* okRow = new QHBoxLayout;
    okRow->addStretch();
    auto* okBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, m_resultsFrame);
    connect(okBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    okRow->addWidget(okBox);
    results->addLayout(okRow);
    m_resultsFrame->hide();

    showSearching();

    // The listener must exist before the queued slot_openQuery() runs, since the view is created
    // with it.
    m_listener = new QOvOrphanageListener(this);
    connect(m_listener, &QOvOrphanageListener::sig_recChanged, this, &QOvOrphanageDialog::slot_recChanged);
    connect(m_listener, &QOvOrphanageListener::sig_updatesComplete, this, &QOvOrphanageDialog::slot_updatesComplete);
    // The core is asked once the dialog is on screen.
    QMetaObject::invokeMethod(this, &QOvOrphanageDialog::slot_openQuery, Qt::QueuedConnection);
}

QOvOrphanageDialog::~QOvOrphanageDialog()
{
    // The destructor body runs before QObject deletes the children, so the view is removed while
    // its listener still exists.
    if (m_folderModule)
        m_folderModule->removeOrphanageView(m_view);
}

int QOvOrphanageDialog::run(QWidget* parent, OV::OvFolderModule* folderModule, OV::OvSession* session)
{
    QOvOrphanageDialog dialog(parent, folderModule, session);
    return dialog.exec();
}

// accept() and reject() both end here, so OK, Cancel and the empty result all set the flag. It is
// set before the base call, so that an answer arriving while the dialog closes is already ignored.
void QOvOrphanageDialog::done(int result)
{
    m_ended = true;
    QDialog::done(result);
}

// Makes frame the only widget in the outer layout, which the first call creates.
void QOvOrphanageDialog::showFrame(QFrame* frame)
{
    auto* layout = qobject_cast<QVBoxLayout*>(this->layout());
    if (!layout) {
        layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->hide();
        // takeAt() gives up the layout item, so it is deleted here. The frame it held is only
        // hidden and still belongs to the dialog.
        delete item;
    }
    layout->addWidget(frame);
    frame->show();
}

void QOvOrphanageDialog::showSearching()
{
    m_searching = true;
    showFrame(m_searchingFrame);
    setSizeGripEnabled(false);
    setWindowTitle(tr("Searching for Reclaimable Storage"));
    resize(300, 65);
    // Centred after resize(), because rect() must have the new size. A parent at (100, 100) of 800
    // x 600 has its centre at (499, 399); a 300 x 65 dialog has (149, 32), so it moves to (350,
    // 367).
    if (parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
}

void QOvOrphanageDialog::showResults()
{
    m_searching = false;
    showFrame(m_resultsFrame);
    setSizeGripEnabled(true);
    setWindowTitle(tr("Reclaim Storage"));
    resize(400, 350);
    if (parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
}

bool QOvOrphanageDialog::isOurView(OV::OvOrphanageView* view) const
{
    // Callbacks may come before createOrphanageView has returned.
    return !m_view || view == m_view;
}

void QOvOrphanageDialog::slot_openQuery()
{
    // The dialog may have been ended before this queued call runs; no view is opened then. A
    // second view is never opened over the first.
    if (m_ended || !m_folderModule || m_view)
        return;
    m_view = m_folderModule->createOrphanageView(m_listener, m_session);
}

void QOvOrphanageDialog::slot_recChanged(QString path, QString displayName, int type, int change,
                                         OV::OvOrphanageView* pView)
{
    if (m_ended || !isOurView(pView))
        return;
    switch (change) {
    case OV::OvFolderListener::ADDED: {
        auto* item = new QListWidgetItem(orphanIcon(type), displayName);
        // The path is kept with the row for moveSelected() and in the hash for later reports, so
        // both must be filled together.
        item->setData(Qt::UserRole, path);
        m_list->addItem(item);
        m_itemsByPath.insert(path, item);
        break;
    }
    case OV::OvFolderListener::UPDATED: {
        // An unknown path yields a null item and the report is dropped.
        QListWidgetItem* item = m_itemsByPath.value(path);
        if (item && item->text() != displayName) {
            item->setText(displayName);
            item->setIcon(orphanIcon(type));
        }
        break;
    }
    case OV::OvFolderListener::REMOVED: {
        // take() forgets the pointer before the row is deleted, so the hash holds no dangling
        // entry. takeItem() hands the row to the caller, hence the delete.
        QListWidgetItem* item = m_itemsByPath.take(path);
        if (item)
            delete m_list->takeItem(m_list->row(item));
        break;
    }
    default:
        break;
    }
}

void QOvOrphanageDialog::slot_updatesComplete(OV::OvOrphanageView* pView)
{
    if (m_ended || !isOurView(pView))
        return;
    // Only the first completion with orphans switches frames. Later ones leave the list alone,
    // unless it has become empty: then the dialog closes as if nothing had been found.
    if (!m_itemsByPath.isEmpty()) {
        if (m_searching)
            showResults();
        return;
    }
    // Rejecting first sets m_ended, so a completion that arrives while the box is open cannot
    // bring up a second one.
    reject();
    QOvBoxSeam::show(QOvBoxSeam::Information, this, tr("Reclaim Storage"),
                     tr("No reclaimable storage was found. All your files are accessible."));
}

void QOvOrphanageDialog::slot_listSelectionChanged()
{
    emit sig_selectionEmpty(m_list->selectedItems().isEmpty());
}

void QOvOrphanageDialog::moveSelected(MoveDelegate& delegate)
{
    // The list changes only as the core reports the orphans removed.
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // The paths are copied before the first move, because a removal reported during a move deletes
    // rows and would leave pointers in selected dangling.
    QStringList paths;
    for (QListWidgetItem* item : selected)
        paths << item->data(Qt::UserRole).toString();
    for (const QString& path : paths) {
        if (!path.isEmpty())
            delegate.apply(ovWString(path));
    }
}

// The delegate lives for this one click and takes the view as it is now. While the view is null,
// each selected path is logged as failed and stays listed.
void QOvOrphanageDialog::slot_moveToArchiveClicked()
{
    class MoveToArchiveDelegate : public MoveDelegate
    {
    public:
        explicit MoveToArchiveDelegate(OV::OvOrphanageView* view) : MoveDelegate(view, "deepstore") {}

    protected:
        bool move(const wchar_t* path) override { return m_view->moveToDeepstore(path); }
    } delegate(m_view);
    moveSelected(delegate);
}

void QOvOrphanageDialog::slot_moveToDeletedClicked()
{
    // Differs from the Deepstore delegate only in the core call and the name written to the log.
    class MoveToDeletedDelegate : public MoveDelegate
    {
    public:
        explicit MoveToDeletedDelegate(OV::OvOrphanageView* view) : MoveDelegate(view, "deleted files") {}

    protected:
        bool move(const wchar_t* path) override { return m_view->moveToRecycleBin(path); }
    } delegate(m_view);
    moveSelected(delegate);
}
