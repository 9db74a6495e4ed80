/*
 * Shows an account's sync folders as editable rows and writes the user's choices back on accept.
 * Rows come from three places: the core's root-folder view reporting through m_folderListener,
 * this computer's well-known folders, and the add dialog's change list. Edits to a row return
 * through the model's itemChanged signal to slot_modelItemChanged, which settles conflicts, hides
 * rows and moves the current row, while m_sizeQueues measures folders and totals the difference.
 * The edits stay in the rows until slot_accept walks them. Rows copy m_localEntry and look up
 * mappings by m_localWorkspaceId, and populateDefaultFolders fills the m_protectedPaths that the
 * dialog and the accept step rely on.
 */
#include "QOvRootFolderWidget.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "OvExportedFolder.h"
#include "OvExclusionIterator.h"
#include "OvExportedWorkspace.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "OvFsSyncModule.h"
#include "OvWorkspaceMappingIterator.h"
#include "QOvAddRootFolderDialog.h"
#include "QOvBoxSeam.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFilesTaskManager.h"
#include "QOvFolderCustomizeTree.h"
#include "QOvFolderSizeQueues.h"
#include "QOvFolderSizeTaskRunner.h"
#include "QOvLocalName.h"
#include "QOvRootFolderEditor.h"
#include "QOvRootFolderItem.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvSyncDestination.h"
#include "QOvUiUtil.h"

namespace {

const QChar kEllipsis(0x2026);

// Paths compared as plain text, as in isAlreadyMonitored, have to go through here on both sides,
// because the slash and backslash spellings of one Windows path are different strings.
QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The folder's path relative to the sync folder, as the core stores
// exclusions.
QString relativeExclusion(const QString& root, const QString& path)
{
    // With root C:\Users\a\Documents and path C:\Users\a\Documents\Pictures the result is
    // "Pictures". slot_folderAdded does the reverse when it turns stored exclusions into absolute
    // keys.
    return native(QDir(root).relativeFilePath(path));
}

// Where a folder of the account's known kinds is proposed on this computer.
// The web-documents (3) and mobile-photos (4) folders go below the user's
// folder under their display name, which any computer of the account may
// set: it becomes a local name, and a place that would not lie directly in
// that folder (a link on the way included) is proposed nowhere.
QString proposedKnownFolderPath(int type, const QString& displayName)
{
    // Types other than 3 and 4 take their place from the type alone, so the display name from the
    // account has no say in their path.
    if (type != 3 && type != 4)
        return knownFolderPath(type, QString());
    const QString parent = type == 3 ? documentsPath() : picturesPath();
    if (parent.isEmpty())
        return QString();
    const QString path = QOvLocalName::childPath(parent, QOvLocalName::fromAccountName(displayName));
    // Text returned by checkTarget counts as a refusal, and the caller then sees an empty path,
    // the same answer as for a missing parent folder.
    if (path.isEmpty() || !QOvLocalName::checkTarget(parent, path).isEmpty())
        return QString();
    return native(path);
}

} // namespace

// The manager, its SDK part and the folder module may each be null here. The widget is then still
// built and usable as a list, but without a core view, so no rows arrive from the account.
QOvRootFolderWidget::QOvRootFolderWidget(QWidget* parent, int flags)
    : QListView(parent), m_model(new QStandardItemModel(0, 1, this)),
      m_delegate(new QOvRootFolderDelegate(this, this)), m_showLocal(flags & ShowLocal),
      m_showRemote(flags & ShowRemote), m_offerSpecialFolders(flags & OfferSpecialFolders),
      m_folderListener(new QOvFolderListener), m_emptyHint(new QLabel(this))
{
    setObjectName(QStringLiteral("QOvRootFolderWidget"));
    // Types 5 to 9 are the kinds populateDefaultFolders proposes by itself. Types 3 and 4 get a
    // row when the account reports such a folder, and slot_openAddDialog offers them only if
    // OfferSpecialFolders was passed.
    m_defaultFolderTypes = {5, 9, 6, 7, 8};
    m_specialFolderTypes = {3, 4};

    QOvFilesManager* manager = QOvFilesManager::instance();
    m_sdkUtil = manager ? manager->sdkUtil() : nullptr;
    QOvFilesSdkManager* sdk = manager ? manager->sdkManager() : nullptr;
    OV::OvFolderModule* folders = sdk ? sdk->folderModule() : nullptr;
    // The queues hold a bare pointer to this factory, so it has to exist before them and outlive
    // them. The destructor deletes the queues in its body, before the member that owns the factory
    // is destroyed.
    m_taskFactory.reset(new QOvFolderSizeTaskRunner(manager ? manager->taskManager() : nullptr));
    m_sizeQueues = new QOvFolderSizeQueues(m_taskFactory.get(), this, this);
    connect(m_sizeQueues, &QOvFolderSizeQueues::sig_sizeDeltaChanged, this, &QOvRootFolderWidget::sig_sizeDeltaChanged);
    // The task manager is looked up at the moment of the call, not captured, so one that appears
    // after construction is still used. Without one the call does nothing.
    m_unsyncFolder = [manager](const QString& path, const QString& folderId) {
        if (QOvFilesTaskManager* tasks = manager ? manager->taskManager() : nullptr)
            tasks->unsyncFolder(path, folderId);
    };

    m_emptyHint->setText(tr("Click \"Add Folders%1\" to get started").arg(kEllipsis));
    m_emptyHint->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_emptyHint);

    // A non-null m_syncCompleteListener later tells the destructor that this widget made the
    // registration and has to drop it.
    if ((flags & ListenForSyncComplete) && folders) {
        m_syncCompleteListener = new QOvRootFolderSyncCompleteListener(this);
        connect(m_syncCompleteListener, &QOvRootFolderSyncCompleteListener::sig_rootFolderSyncComplete, this,
                &QOvRootFolderWidget::slot_rootFoldersSyncComplete);
        folders->registerForRootFolderSyncCompletion(m_syncCompleteListener);
    }

    // This comes before the view is created, because slot_folderAdded copies m_localEntry into
    // each new row and asks the folder for its mapping under m_localWorkspaceId.
    readLocalWorkspace();
    // Without this computer's workspace yet (the set-up wizard names the
    // computer first) the rows still need an entry to hold their paths.
    if (m_localEntry.isEmpty())
        QOvRootFolderItem::fillWorkspaceEntry(nullptr, m_localEntry, QString());

    // The view reports to the listener through a bare pointer. The listener therefore has to live
    // until the view is removed, which fixes the order of these two steps in the destructor.
    if (folders && sdk)
        m_rootFoldersView = folders->createRootFoldersView(m_folderListener.get(), sdk->session());

    setModel(m_model);
    setItemDelegate(m_delegate);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSpacing(0);
    setUniformItemSizes(false);
    // The highlighted row is the one whose isCurrent flag setCurrentItem has set. The view's own
    // selection would be a second, competing notion of it, so it is turned off.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::ActiveWindowFocusReason);

    QOvFolderListener* listener = m_folderListener.get();
    connect(listener, &QOvFolderListener::sig_folderAdded, this, &QOvRootFolderWidget::slot_folderAdded);
    connect(listener, &QOvFolderListener::sig_folderRemoved, this, &QOvRootFolderWidget::slot_folderRemoved);
    connect(listener, &QOvFolderListener::sig_folderUpdated, this, &QOvRootFolderWidget::slot_folderUpdated);
    connect(listener, &QOvFolderListener::sig_workspaceAdded, this, &QOvRootFolderWidget::slot_workspaceAdded);
    connect(listener, &QOvFolderListener::sig_workspaceUpdated, this, &QOvRootFolderWidget::slot_workspaceUpdated);
    connect(listener, &QOvFolderListener::sig_updatesComplete, this, &QOvRootFolderWidget::slot_updatesComplete);
    // Changes made by code arrive here just like the user's clicks once a row is in the model.
    // Rows are filled before insertion, since an item without a model emits no itemChanged.
    connect(m_model, &QStandardItemModel::itemChanged, this, &QOvRootFolderWidget::slot_modelItemChanged);
}

// Tears down from the outside in: the registration, the view, the listener the view reports to,
// and last the size queues. The manager is fetched again instead of being remembered, and when it
// is gone the core calls are skipped.
QOvRootFolderWidget::~QOvRootFolderWidget()
{
    QOvFilesManager* manager = QOvFilesManager::instance();
    QOvFilesSdkManager* sdk = manager ? manager->sdkManager() : nullptr;
    OV::OvFolderModule* folders = sdk ? sdk->folderModule() : nullptr;
    // The core keeps one registration: only this widget's own is dropped,
    // never one that another list made.
    if (folders && m_syncCompleteListener)
        folders->unregisterForRootFolderSyncCompletion();
    if (folders && m_rootFoldersView)
        folders->removeRootFoldersView(m_rootFoldersView);
    m_rootFoldersView = nullptr;
    m_folderListener.reset();
    // Cancels what still runs, before the rows it measures go.
    delete m_sizeQueues;
    m_sizeQueues = nullptr;
}

// Leaves the id and the entry untouched when no local workspace is found. The constructor detects
// that by the empty entry and makes a placeholder, and slot_accept calls this again if the id is
// still empty.
void QOvRootFolderWidget::readLocalWorkspace()
{
    QOvFilesManager* manager = QOvFilesManager::instance();
    OV::OvWorkspacesView* workspaces = manager ? manager->workspacesView() : nullptr;
    std::unique_ptr<OV::OvWorkspace> local(workspaces ? workspaces->getLocalWorkspace() : nullptr);
    if (local) {
        m_localWorkspaceId = ovQString(local->getPath());
        QOvRootFolderItem::fillWorkspaceEntry(local.get(), m_localEntry, m_localWorkspaceId);
    }
}

// Passing null brings back the widget's own factory. The widget does not take ownership of a
// factory passed in, so the caller has to keep it alive while the queues use it.
void QOvRootFolderWidget::setSizeTaskFactory(QOvFolderSizeTaskFactory* factory)
{
    m_sizeQueues->setFactory(factory ? factory : m_taskFactory.get());
}

// Replaces the call to the task manager that the constructor installed. An empty function is
// allowed and turns removeRootFolder into a no-op.
void QOvRootFolderWidget::setUnsyncHandler(std::function<void(const QString&, const QString&)> handler)
{
    m_unsyncFolder = std::move(handler);
}

// Lets a caller skip building a costly text. Higher levels are more detailed: at log level 6 the
// lines of levels 5 and 6 are written and those of level 8 are not. logLine repeats the test, so
// it may be called without asking here first.
bool QOvRootFolderWidget::logs(int level) const
{
    QOvFilesManager* manager = QOvFilesManager::instance();
    QOvShellInterface* shell = manager ? manager->shell() : nullptr;
    return shell && shell->logLevel() >= level;
}

void QOvRootFolderWidget::logLine(int level, const QString& text) const
{
    QOvFilesManager* manager = QOvFilesManager::instance();
    QOvShellInterface* shell = manager ? manager->shell() : nullptr;
    if (shell && shell->logLevel() >= level)
        shell->log(level, text);
}

// ---------------------------------------------------------------- rows

QList<QOvRootFolderItem*> QOvRootFolderWidget::rootFolderItems()
{
    // The result is a copy of the pointers, so a caller can remove rows from the model during its
    // walk. Removed rows are deleted, however, and their pointers in the copy must not be used
    // again.
    QList<QOvRootFolderItem*> rows;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        if (auto* row = dynamic_cast<QOvRootFolderItem*>(m_model->item(i)))
            rows << row;
    }
    return rows;
}

// The two flags are independent. Hidden follows the row's own state and the user's edits, while
// filtered follows from the ShowLocal and ShowRemote flags, so clearing one does not necessarily
// make the row appear.
bool QOvRootFolderWidget::isVisibleRow(const QOvRootFolderItem* row)
{
    return !row->isHidden() && !row->isFiltered();
}

// Keeps the rows in descending order of type, with a new row after those of equal type. Among rows
// of types 9, 7, 5 and 0 a new one of type 7 lands at index 2, before the 5, because that is the
// first smaller type.
int QOvRootFolderWidget::insertPosition(const QOvRootFolderItem* row) const
{
    const int type = row->folderType();
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const auto* other = dynamic_cast<const QOvRootFolderItem*>(m_model->item(i));
        if (other && other->folderType() < type)
            return i;
    }
    return m_model->rowCount();
}

// The row has to be in the model before its editor is opened, since its index is invalid until
// then. From here on the model owns the row, and m_itemsById can find it by id.
void QOvRootFolderWidget::insertItem(QOvRootFolderItem* row, bool scrollToRow)
{
    m_model->insertRow(insertPosition(row), row);
    openPersistentEditor(row->index());
    m_itemsById.insert(row->itemId(), row);
    queueSizeTasks(row, false);
    if (scrollToRow)
        scrollTo(row->index());
}

void QOvRootFolderWidget::removeRow(QOvRootFolderItem* row)
{
    // The id is forgotten before the row is deleted, so m_itemsById does not hand out a dangling
    // pointer.
    m_itemsById.remove(row->itemId());
    // takeRow passes ownership of the items to the caller, so they have to be deleted here. The
    // row passed in is among them and is gone after this method.
    const QList<QStandardItem*> taken = m_model->takeRow(row->row());
    for (QStandardItem* item : taken)
        delete item;
}

// Returns the first row, in list order, whose path is exactly the same text and which also meets
// the mode's condition. Several rows may share a path, for example a checked one and an unchecked
// proposal, which is why handleTreeChange tries the modes one after another.
QOvRootFolderItem* QOvRootFolderWidget::findItem(const QString& path, FindMode mode) const
{
    for (int i = 0; i < m_model->rowCount(); ++i) {
        auto* row = dynamic_cast<QOvRootFolderItem*>(m_model->item(i));
        if (!row || row->path() != path)
            continue;
        switch (mode) {
        case FindChecked:
            if (row->checkState() == Qt::Checked)
                return row;
            break;
        case FindActsLocal:
            if (row->actsLocal())
                return row;
            break;
        case FindSpecial:
            if (m_specialFolderTypes.contains(row->folderType()))
                return row;
            break;
        }
    }
    return nullptr;
}

// The row is the receiver, so Qt drops both connections when the row is deleted. Call this once
// for a row: a second call would make its slots run twice for each signal.
void QOvRootFolderWidget::connectWorkspaceSignals(QOvRootFolderItem* row)
{
    connect(m_folderListener.get(), &QOvFolderListener::sig_workspaceAdded, row,
            &QOvRootFolderItem::slot_workspaceAdded);
    connect(m_folderListener.get(), &QOvFolderListener::sig_workspaceUpdated, row,
            &QOvRootFolderItem::slot_workspaceUpdated);
}

// ---------------------------------------------------------------- default folders

void QOvRootFolderWidget::populateDefaultFolders()
{
    const QList<int> order = {5, 9, 6, 7, 8};
    QStringList defaults;
    for (int type : order) {
        const QString path = knownFolderPath(type, QString());
        if (!path.isEmpty())
            defaults << path;
    }
    // The paths were gathered in a loop of their own because a folder can contain one that comes
    // later in the order. A default folder that is not on a fixed drive gets no row, yet still
    // counts as nested in another.
    for (int type : order) {
        const QString path = knownFolderPath(type, QString());
        if (path.isEmpty() || !isFixedDrive(path, m_driveSources))
            continue;
        const QString name = knownFolderName(type, fileNameFromPath(path));
        auto* row = new QOvRootFolderItem;
        // The path is entry 3 of the local entry, so the entry has to be copied in before setPath.
        // The other order would overwrite the path.
        row->setLocalEntry(m_localEntry);
        row->setCheckStateTracked(Qt::Unchecked);
        row->setName(name);
        row->setPath(path);
        row->setFolderType(type);
        row->setNew(true);
        row->setDefaultKind(true);
        row->setLocal(true);
        connectWorkspaceSignals(row);
        // Pictures inside Documents is not backed up twice.
        QVariantMap exclusions;
        addNestedExclusions(path, defaults, exclusions);
        row->setExclusions(exclusions);
        if (logs(8))
            logLine(8, QStringLiteral("QOvRootFolderWidget::populateDefaultFolders: marking default folder as hidden "
                                      "(name=\"%1\" path=\"%2\"")
                           .arg(name, path));
        // A proposed folder starts unseen and unchecked. The add dialog offers it from this hidden
        // row, and handleTreeChange shows the row once the user has picked the folder.
        row->setHidden(true);
        insertItem(row, false);
    }
    QOvFilesManager* manager = QOvFilesManager::instance();
    QOvShellInterface* shell = manager ? manager->shell() : nullptr;
    m_protectedPaths = QOvSyncDestination::protectedFolders(shell ? shell->dataDirectory() : QString());
    updateEmptyState();
}

// comparePaths answers 2 when its first path lies below its second. For C:\Users\a\Documents and a
// list holding C:\Users\a\Documents\Pictures, the latter is inserted as Added and the result is
// true. A key already in the map keeps its state, even Removed, and the result tells the caller
// whether anything needs storing.
bool QOvRootFolderWidget::addNestedExclusions(const QString& path, const QStringList& list, QVariantMap& map)
{
    bool added = false;
    for (const QString& p : list) {
        if (comparePaths(p, path) == 2 && !map.contains(p)) {
            map.insert(p, int(QOvRootFolderItem::Added));
            added = true;
        }
    }
    return added;
}

// Makes the outer folder of two nested ones exclude the inner one, whichever of them is the given
// row, so that their contents are not covered twice. Result 2 means the other row is inside this
// path and 3 means this path is inside the other. Unrelated paths are skipped.
void QOvRootFolderWidget::reconcileNestedDefaults(QOvRootFolderItem* row, const QString& path)
{
    if (path.isEmpty())
        return;
    for (QOvRootFolderItem* other : rootFolderItems()) {
        if (other == row || !other->isDefaultKind() || other->path().isEmpty())
            continue;
        QOvRootFolderItem* target = nullptr;
        QString key;
        switch (comparePaths(other->path(), path)) {
        case 2:
            target = row;
            key = other->path();
            break;
        case 3:
            target = other;
            key = path;
            break;
        default: continue;
        }
        QVariantMap exclusions = target->exclusions();
        // Removed means that the account holds the exclusion and it was about to be lifted. Going
        // back to Unchanged cancels that without writing it again. Entries already Added or
        // Unchanged are left as they are.
        if (!exclusions.contains(key))
            exclusions.insert(key, int(QOvRootFolderItem::Added));
        else if (exclusions.value(key).toInt() == QOvRootFolderItem::Removed)
            exclusions.insert(key, int(QOvRootFolderItem::Unchanged));
        target->setExclusions(exclusions);
    }
}

// Once the account supplies a row for a path, the proposal made by populateDefaultFolders for the
// same path is redundant. The flags tested are the ones that method sets, so rows the account
// reported are not touched, and at most one row is removed.
void QOvRootFolderWidget::removeDuplicateDefault(QOvRootFolderItem* row, const QString& path)
{
    if (path.isEmpty())
        return;
    for (QOvRootFolderItem* other : rootFolderItems()) {
        if (other != row && other->isDefaultKind() && other->isLocal() && other->isNew() && other->path() == path) {
            removeRow(other);
            return;
        }
    }
}

// Drops new, unchecked rows that the given row would cover. When C:\Users\a is added, an unchecked
// proposal for C:\Users\a\Documents goes, while a checked row stays because the user chose it.
void QOvRootFolderWidget::removeCoveredDefaults(QOvRootFolderItem* row)
{
    const QString path = row->path();
    for (QOvRootFolderItem* other : rootFolderItems()) {
        if (other == row || !other->isNew() || other->checkState() != Qt::Unchecked)
            continue;
        const int c = comparePaths(other->path(), path);
        if (c == 1 || c == 2)
            removeRow(other);
    }
}

// Other mappings are ignored, so the answer depends on the core's order of them. The display path
// is preferred and the local path is the fallback. An empty result means that no computer maps the
// folder or that the mapping carries no path.
QString QOvRootFolderWidget::firstMappingPath(OV::OvFolder* folder)
{
    std::unique_ptr<OV::OvWorkspaceMappingIterator> it(folder->getWorkspaceMappings());
    if (!it || !it->next())
        return QString();
    const QString display = ovQString(it->getDisplayPath());
    return display.isEmpty() ? ovQString(it->getLocalPath()) : display;
}

// Moves a path from another computer into this user's home. With home C:\Users\ann,
// D:\Users\bob\Work\x is split after the user name, and the rest "/Work/x" gives
// C:\Users\ann\Work\x. Paths outside a recognised home give an empty string, so no place is
// proposed for them.
QString QOvRootFolderWidget::translateForeignPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QString home = QDir::cleanPath(QDir::homePath());
    // Backslashes are replaced by hand because QDir::fromNativeSeparators converts them on Windows
    // only, and a Windows path may have to be read on another system.
    const QString slashed = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Another user's home, here or on another system: the rest of the path
    // is the same place in this user's home.
    static const QRegularExpression windowsHome(QStringLiteral("^[A-Za-z]:/(?:Users|Documents and Settings)/[^/]+(/.*)?$"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression unixHome(QStringLiteral("^/home/[^/]+(/.*)?$"));
    QRegularExpressionMatch match = windowsHome.match(slashed);
    if (!match.hasMatch())
        match = unixHome.match(slashed);
    // The captured part is optional, so it stays empty when the path is the home folder itself.
    // The result is then this user's home.
    QString rest;
    if (match.hasMatch()) {
        rest = match.captured(1);
    } else {
        // Homes beside this user's, wherever they are kept.
        QDir users = QDir::home();
        // If homes lie directly below the root, as with /root, the pattern would accept any
        // top-level folder as somebody's home, so nothing is proposed. With /Users/ann the base is
        // /Users, and /Users/bob/Music yields "/Music".
        if (!users.cdUp() || users.isRoot())
            return QString();
        const QString base = QDir::cleanPath(users.absolutePath());
        const QRegularExpression here(QStringLiteral("^%1/[^/]+(/.*)?$").arg(QRegularExpression::escape(base)));
        const QRegularExpressionMatch local = here.match(slashed);
        if (!local.hasMatch())
            return QString();
        rest = local.captured(1);
    }
    // The other computer's text decides where this one syncs: ".." in it
    // must not lead out of this user's home.
    const QString result = QDir::cleanPath(home + rest);
    // The added slash matters: /home/anna/x begins with the text /home/ann but is not inside it. A
    // rest such as "/../bob/x" has been cleaned to /home/bob/x by now and is turned away here.
    if (result != home && !result.startsWith(home + QLatin1Char('/')))
        return QString();
    return native(result);
}

// ---------------------------------------------------------------- core views

void QOvRootFolderWidget::slot_folderAdded(OV::OvFolder* pParent, OV::OvFolder* pFolder, OV::OvView* pView)
{
    Q_UNUSED(pParent);
    Q_UNUSED(pView);
    if (!pFolder)
        return;
    // Folders of types 1 and 2 are left out of the list altogether.
    const int type = pFolder->getFolderType();
    if (type == 1 || type == 2)
        return;

    auto* row = new QOvRootFolderItem;
    row->setLocalEntry(m_localEntry);
    row->setName(QOvFilesSdkUtil::displayNameOf(pFolder));
    row->setFolderId(ovQString(pFolder->getPath()));
    row->setNew(false);
    row->setFolderType(type);
    connectWorkspaceSignals(row);

    // A non-null mapped path means that this computer already syncs the folder, so the row is
    // checked and local. Otherwise the row is unchecked and its path is only a proposal.
    QOvNewString mapped;
    if (!m_localWorkspaceId.isEmpty())
        mapped.reset(pFolder->getMappedPath(ovWString(m_localWorkspaceId).c_str()));
    const int mappingCount = pFolder->getWorkspaceMappingCount();
    if (!mapped.isNull()) {
        const QString path = mapped.toQString();
        row->setPath(path);
        row->setCheckStateTracked(Qt::Checked);
        row->setLocal(true);
        removeDuplicateDefault(row, path);
    } else {
        // An ordinary folder, type 0, has no well-known place, so its proposal is derived from
        // where another computer keeps it. The other types are placed by their kind.
        const QString proposal =
            type == 0 ? translateForeignPath(firstMappingPath(pFolder)) : proposedKnownFolderPath(type, row->text());
        row->setCheckStateTracked(Qt::Unchecked);
        row->setLocal(false);
        if (!proposal.isEmpty())
            row->setPath(proposal);
        if (m_specialFolderTypes.contains(type)) {
            if (isFixedDrive(row->path(), m_driveSources)) {
                row->setCheckStateTracked(Qt::Unchecked);
                row->setTouched(false);
                reconcileNestedDefaults(row, proposal);
            }
        } else if (type >= 5 && type <= 9) {
            // A default kind that no computer syncs replaces the local proposal for the same path,
            // and stays hidden if it has no place here. If another computer does sync it, its
            // translated path is used, but just when the type gives no path of its own.
            if (mappingCount == 0) {
                if (proposal.isEmpty()) {
                    if (logs(8))
                        logLine(8, QStringLiteral("QOvRootFolderWidget::slot_folderAdded: marking unmapped default "
                                                  "folder with no path as hidden (name=\"%1\" path=\"%2\"")
                                       .arg(row->text(), row->path()));
                    row->setHidden(true);
                }
                reconcileNestedDefaults(row, proposal);
                removeDuplicateDefault(row, proposal);
            } else if (proposal.isEmpty()) {
                const QString translated = translateForeignPath(firstMappingPath(pFolder));
                if (!translated.isEmpty())
                    row->setPath(translated);
            }
        }
    }

    // Types 3 and 4 stay hidden even when they are synced here. Types 5 to 9 are hidden if no
    // computer maps them or if their path is not on a fixed drive.
    if (m_specialFolderTypes.contains(type)) {
        if (logs(8))
            logLine(8, QStringLiteral("QOvRootFolderWidget::slot_folderAdded: marking auto-mapped default folder as "
                                      "hidden (name=\"%1\" path=\"%2\"")
                           .arg(row->text(), row->path()));
        row->setDefaultKind(true);
        row->setHidden(true);
    } else if (type >= 5 && type <= 9) {
        row->setDefaultKind(true);
        if (mappingCount == 0 || !isFixedDrive(row->path(), m_driveSources))
            row->setHidden(true);
    }

    // The map has one entry per computer, keyed by workspace id. Later the number of entries tells
    // whether another computer still holds the folder, so this computer's own mapping counts too.
    QVariantMap mappings;
    std::unique_ptr<OV::OvWorkspaceMappingIterator> it(pFolder->getWorkspaceMappings());
    while (it && it->next()) {
        const QString workspaceId = ovQString(it->getWorkspaceId());
        std::unique_ptr<OV::OvWorkspace> workspace(
            m_rootFoldersView ? m_rootFoldersView->getWorkspace(it->getWorkspaceId()) : nullptr);
        QVariantList entry;
        // For an empty list this also creates entry 3, which the next line depends on. A workspace
        // that is not known yet gets placeholder text, which the row's own workspace slots can
        // replace later.
        QOvRootFolderItem::fillWorkspaceEntry(workspace.get(), entry, workspaceId);
        entry[3] = ovQString(it->getLocalPath());
        mappings.insert(workspaceId, entry);
    }
    if (!mappings.isEmpty())
        row->setMappings(mappings);

    // Starts from the row's map so that exclusions made by reconcileNestedDefaults survive. One
    // that the account stores as well becomes Unchanged, as it needs no writing. A stored
    // "Pictures" below C:\Users\a\Documents becomes the key C:\Users\a\Documents\Pictures.
    QVariantMap exclusions = row->exclusions();
    std::unique_ptr<OV::OvExclusionIterator> excluded(pFolder->getExclusions());
    const QDir root(row->path());
    while (excluded && excluded->hasNext()) {
        const QString relative = ovQString(excluded->next());
        if (!relative.isEmpty())
            exclusions.insert(native(root.absoluteFilePath(relative)), int(QOvRootFolderItem::Unchanged));
    }
    if (!exclusions.isEmpty())
        row->setExclusions(exclusions);

    insertItem(row, false);
    // The filter is decided last, because actsLocal depends on what has been set on the row above.
    row->setFiltered(row->actsLocal() ? !m_showLocal : !m_showRemote);
    if (logs(6))
        logLine(6, QStringLiteral("QOvRootFolderWidget::slot_folderAdded (name=\"%1\", hidden=%2, actLocal=%3)")
                       .arg(row->text())
                       .arg(row->isHidden() ? 1 : 0)
                       .arg(row->actsLocal() ? 1 : 0));
    // The flag is shared with slot_rootFoldersSyncComplete, so sig_receivedUserRoot is sent once
    // for the widget, whichever of the two slots comes first. A row that acts local does not set
    // it off.
    if (!row->actsLocal() && !m_userRootReported) {
        m_userRootReported = true;
        emit sig_receivedUserRoot();
    }
    updateEmptyState();
}

void QOvRootFolderWidget::slot_folderRemoved(OV::OvFolder* pParent, OV::OvFolder* pFolder, OV::OvView* pView)
{
    Q_UNUSED(pParent);
    Q_UNUSED(pFolder);
    Q_UNUSED(pView);
}

void QOvRootFolderWidget::slot_folderUpdated(OV::OvFolder* pFolder, OV::OvView* pView)
{
    Q_UNUSED(pFolder);
    Q_UNUSED(pView);
}

void QOvRootFolderWidget::slot_workspaceAdded(OV::OvWorkspace* pWorkspace, OV::OvView* pView)
{
    Q_UNUSED(pView);
    refreshLocalEntry(pWorkspace);
}

void QOvRootFolderWidget::slot_workspaceUpdated(OV::OvWorkspace* pWorkspace, OV::OvView* pView)
{
    Q_UNUSED(pView);
    refreshLocalEntry(pWorkspace);
}

void QOvRootFolderWidget::refreshLocalEntry(OV::OvWorkspace* workspace)
{
    // Updates the template that later rows copy. Rows that already exist receive the same signals
    // through connectWorkspaceSignals. If the local id is still unknown, the first workspace that
    // calls itself local supplies it, and other computers are ignored.
    if (!workspace)
        return;
    const QString id = ovQString(workspace->getPath());
    if (m_localWorkspaceId.isEmpty() && workspace->isLocalWorkspace())
        m_localWorkspaceId = id;
    if (!m_localWorkspaceId.isEmpty() && id == m_localWorkspaceId)
        QOvRootFolderItem::fillWorkspaceEntry(workspace, m_localEntry, m_localWorkspaceId);
}

void QOvRootFolderWidget::slot_updatesComplete(OV::OvView* pView)
{
    // The null test is needed because m_rootFoldersView can be null as well, and two null pointers
    // would compare equal. Size work is thus enabled by this widget's own view and by no other.
    if (!pView || pView != static_cast<OV::OvView*>(m_rootFoldersView))
        return;
    m_sizeQueues->setSizesEnabled();
}

void QOvRootFolderWidget::slot_rootFoldersSyncComplete(bool bGotRootFolder)
{
    if (logs(6))
        logLine(6, QStringLiteral("QOvRootFolderWidget::slot_rootFoldersSyncComplete (bGotRootFolder=%1)")
                       .arg(bGotRootFolder ? 1 : 0));
    // The absence of user folders is reported each time, whereas their presence is reported once
    // and may already have been announced by slot_folderAdded.
    if (!bGotRootFolder) {
        emit sig_receivedNoUserRoots();
    } else if (!m_userRootReported) {
        m_userRootReported = true;
        emit sig_receivedUserRoot();
    }
}

// ---------------------------------------------------------------- check states

void QOvRootFolderWidget::slot_modelItemChanged(QStandardItem* item)
{
    // Storing sizes changes the item too and would end up here. Those changes are skipped before
    // the mask is taken, so bits waiting for the editor are not lost.
    auto* row = dynamic_cast<QOvRootFolderItem*>(item);
    if (!row || row->settingSizes())
        return;
    // Taking the mask clears it, so changes made by the handlers below come back here with just
    // their own bits. If the check-state bit were left in place, hiding the row would run
    // handleCheckStateChanged again.
    const int mask = row->takeChangeMask();
    if (mask & QOvRootFolderItem::CheckStateChanged)
        handleCheckStateChanged(row);
    if (mask & QOvRootFolderItem::IsHiddenChanged)
        updateEmptyState();
    // The row's editor reads the mask after this.
    row->addChangeBits(mask);
}

void QOvRootFolderWidget::handleCheckStateChanged(QOvRootFolderItem* row)
{
    const bool checked = row->checkState() == Qt::Checked;
    const QString path = row->path();
    // On a conflict isAlreadyMonitored has already told the user and taken the check mark back, so
    // there is nothing left to do here.
    if (checked && isAlreadyMonitored(path, QString(), row, true))
        return;
    // The question is asked only when files would really stop being backed up: the folder is
    // synced from here, exists in the account, and no other checked row covers it. No is the
    // default button, and any answer but Yes restores the check mark.
    if (!checked && row->isLocal() && !row->isNew() && !isAlreadyMonitored(path, QString(), row, false)) {
        const QMessageBox::StandardButton answer = QOvBoxSeam::show(
            QOvBoxSeam::Question, this, tr("Stop Backing Up Folder?"),
            QOvBoxSeam::plainText(tr("Do you want to stop backing up folder '%1' from this computer?\n\n"
                                     "(This will not delete any files from your computer)")
                                      .arg(row->text())),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            row->setCheckStateTracked(Qt::Checked);
            return;
        }
    }
    if (checked) {
        if (!row->isLocal())
            m_sizeQueues->queueFsSizeTask(row);
    } else {
        // The mappings of a local row include this computer, so a count of 2 means another
        // computer holds the folder too and the row stays as a remote one. With 1, or 0 for a new
        // row, nobody else has it and the row is hidden.
        if (row->isLocal() && row->mappings().size() <= 1) {
            if (logs(8))
                logLine(8, QStringLiteral("QOvRootFolderWidget::handleCheckStateChanged: marking unchecked local root "
                                          "folder as hidden (name=\"%1\" path=\"%2\"")
                               .arg(row->text(), path));
            row->setHidden(true);
            // The row just hidden may have been the current one, so the nearest visible row takes
            // over.
            selectNeighbour(row);
        } else if (!row->isLocal() && row->mappings().isEmpty()) {
            if (logs(8))
                logLine(8, QStringLiteral("QOvRootFolderWidget::handleCheckStateChanged: marking unchecked remote root "
                                          "folder as hidden (name=\"%1\" path=\"%2\"")
                               .arg(row->text(), path));
            row->setHidden(true);
            selectNeighbour(row);
        }
        // For a folder the account knows, the excluded and added parts fall to zero and its size
        // in the account is kept. A new row has no folder id and is left alone.
        if (!row->folderId().isEmpty())
            row->setSizes(row->dsSize().toULongLong(), 0, 0);
    }
    m_sizeQueues->reprioritizeSizeTasks(row, checked);
    emit sig_sizeDeltaChanged(totalSizeDelta());
}

// Walks from the path up to the root, and the nearest hit decides. If C:\A is checked and excludes
// C:\A\B, then C:\A\X is monitored, but C:\A\B\C is not, because the walk meets the exclusion
// first. Pass a row as item, or its old path as ignorePath, to keep it from conflicting with
// itself.
bool QOvRootFolderWidget::isAlreadyMonitored(const QString& path, const QString& ignorePath, QOvRootFolderItem* item,
                                             bool showMessage)
{
    if (path.isEmpty())
        return false;
    QSet<QString> excluded;
    QSet<QString> monitored;
    for (QOvRootFolderItem* row : rootFolderItems()) {
        const QVariantMap exclusions = row->exclusions();
        for (auto it = exclusions.cbegin(); it != exclusions.cend(); ++it) {
            // Exclusions of unchecked rows and of the item itself count as well. Removed ones do
            // not, since that folder is to be synced again.
            if (it.value().toInt() != QOvRootFolderItem::Removed)
                excluded.insert(native(QDir::cleanPath(it.key())));
        }
        const QString rowPath = row->path();
        if (row != item && row->checkState() == Qt::Checked && !rowPath.isEmpty() && rowPath != ignorePath)
            monitored.insert(native(QDir::cleanPath(rowPath)));
    }
    const QString start = native(QDir::cleanPath(path));
    QString c = start;
    // The walk goes up by text, so a folder that does not exist yet (a
    // proposed destination) is tested against its ancestors too.
    for (;;) {
        // Monitored is tested before excluded: a folder that its parent excludes but that is
        // synced by a row of its own counts as monitored.
        if (monitored.contains(c))
            break;
        if (excluded.contains(c))
            return false;
        const QString parent = native(QFileInfo(QDir::fromNativeSeparators(c)).path());
        // The parent of a root is the root itself, and that of a bare relative name is ".".
        // Without these tests the loop would not end.
        if (parent == c || parent.isEmpty() || parent == QLatin1String("."))
            return false;
        c = parent;
    }
    if (showMessage) {
        // The check mark goes before the box opens, so the list does not show a refused choice
        // while the user reads the message.
        if (item && item->checkState() == Qt::Checked)
            item->setCheckStateTracked(Qt::Unchecked);
        const QString detail = c == start
            ? QStringLiteral("'%1'").arg(path)
            : tr("Folder '%1' is being monitored by the root folder '%2'.").arg(path, c);
        QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Cannot Sync to Path"),
                         tr("The specified folder is already being monitored.\n\n%1\n\nPlease choose another folder.")
                             .arg(detail));
    }
    return true;
}

// ---------------------------------------------------------------- sizes

void QOvRootFolderWidget::queueSizeTasks(QOvRootFolderItem* item, bool skipDatastore)
{
    m_sizeQueues->queueSizeTasks(item, skipDatastore);
}

qint64 QOvRootFolderWidget::totalSizeDelta()
{
    return m_sizeQueues->totalSizeDelta();
}

// ---------------------------------------------------------------- adding folders

void QOvRootFolderWidget::slot_openAddDialog()
{
    QOvAddRootFolderDialog dialog(this, false);
    QOvFolderCustomizeTree* tree = dialog.tree();
    tree->setProtectedPaths(m_protectedPaths);
    tree->setDriveSources(m_driveSources);
    for (const QString& path : m_protectedPaths)
        tree->addExcludedPath(path);
    for (QOvRootFolderItem* row : rootFolderItems()) {
        const QString path = row->path();
        if (path.isEmpty())
            continue;
        const int type = row->folderType();
        // No row is passed as item, so a checked row counts as monitoring its own path. Folders
        // already synced are therefore excluded in the tree, and only unchecked rows can be
        // offered below.
        if (isAlreadyMonitored(path, QString(), nullptr, false)) {
            tree->addExcludedPath(path);
        } else if (!m_specialFolderTypes.contains(type)) {
            if (m_defaultFolderTypes.contains(type) && row->actsLocal())
                dialog.addDefaultFolder(type, path, row->exclusions());
        } else if (m_offerSpecialFolders) {
            dialog.addDefaultFolder(type, path, row->exclusions());
        }
    }
    dialog.addFixedDrives(m_driveSources);
    if (dialog.exec() == QDialog::Accepted && tree->changed())
        handleTreeChange(&dialog);
    updateEmptyState();
}

void QOvRootFolderWidget::handleTreeChange(QOvAddRootFolderDialog* dialog)
{
    // In the change list kind 1 is an inserted root, 2 an erased one and 0 a kept one. Each entry
    // carries its path and the states of its exclusions.
    QOvFolderSelectionTree::ChangeList* list = dialog->changeList();
    if (!list)
        return;
    bool placed = false;
    QStringList unreadable;
    // Only the first row that asks becomes current. As inserted roots are handled first, a new
    // folder wins over one that was merely changed.
    const auto makeCurrent = [this, &placed](QOvRootFolderItem* row) {
        if (!placed) {
            placed = true;
            setCurrentItem(row);
        }
    };
    // Inserted roots first, then erased, then kept.
    for (int kind : {1, 2, 0}) {
        QString path;
        QVariantMap entryExclusions;
        while (list->next(kind, path, entryExclusions)) {
            auto* row = new QOvRootFolderItem;
            row->setLocalEntry(m_localEntry);
            row->setPath(path);
            row->setExclusions(entryExclusions);
            row->setNew(kind == 1);
            row->setCheckStateTracked(kind == 2 ? Qt::Unchecked : Qt::Checked);
            row->setLocal(true);
            if (kind == 1) {
                // The row belongs to nobody yet at this point, so it is deleted by hand. The path
                // is kept for a single message after the loop, and the remaining entries still go
                // ahead.
                if (!QFileInfo(path).isReadable()) {
                    unreadable << path;
                    delete row;
                    continue;
                }
                logLine(6, QStringLiteral("CustomizeTree: added root %1").arg(row->debugString()));
                connectWorkspaceSignals(row);
                // This runs before the insertion, so the proposals the new root covers are gone by
                // the time it joins the list.
                removeCoveredDefaults(row);
                insertItem(row, true);
                makeCurrent(row);
                continue;
            }
            // For erased and kept roots the new row merely carries the entry's values and is freed
            // at the end of the pass. An inserted root has been handed to the model above.
            std::unique_ptr<QOvRootFolderItem> temporary(row);
            if (kind == 2) {
                logLine(6, QStringLiteral("CustomizeTree: removed root %1").arg(temporary->debugString()));
                // The uncheck goes through the model like a click, so handleCheckStateChanged asks
                // the question and hides the row where needed.
                if (QOvRootFolderItem* checked = findItem(path, FindChecked))
                    checked->setCheckStateTracked(Qt::Unchecked);
                continue;
            }
            // The row that is already synced is preferred, then a proposal for this computer, and
            // last a type 3 or 4 folder, which may be neither.
            QOvRootFolderItem* target = findItem(path, FindChecked);
            if (!target)
                target = findItem(path, FindActsLocal);
            if (!target)
                target = findItem(path, FindSpecial);
            if (!target) {
                // One entry without its row must not cost the user the
                // entries after it.
                logLine(5, QStringLiteral("QOvRootFolderWidget: failed to find matching root for %1").arg(quoted(path)));
                continue;
            }
            // A kept root that is already checked and has no new exclusion states is skipped.
            // Otherwise it would be marked touched, and slot_accept would treat it as changed.
            bool changed = temporary->isTouched() || target->isTouched() || target->checkState() != Qt::Checked;
            for (auto it = entryExclusions.cbegin(); it != entryExclusions.cend() && !changed; ++it) {
                const int state = it.value().toInt();
                changed = state == QOvRootFolderItem::Added || state == QOvRootFolderItem::Removed;
            }
            if (!changed)
                continue;
            // Merges the dialog's states into the row's. Removing an exclusion that was only Added
            // erases it, as the account never had it, while removing an Unchanged one marks it
            // Removed so that it gets written. For example, B Added and C Unchanged, merged with B
            // Removed, C Removed and D Added, give C Removed and D Added.
            QVariantMap merged = target->exclusions();
            for (auto it = entryExclusions.cbegin(); it != entryExclusions.cend(); ++it) {
                const QString& p = it.key();
                const int state = it.value().toInt();
                if (state == QOvRootFolderItem::Added) {
                    logLine(6, merged.contains(p)
                                   ? QStringLiteral("QOvRootFolderWidget: setting exclude folder '%1' to Added").arg(p)
                                   : QStringLiteral("QOvRootFolderWidget: inserting exclude folder '%1' as Added").arg(p));
                    merged.insert(p, int(QOvRootFolderItem::Added));
                } else if (state == QOvRootFolderItem::Removed && merged.contains(p)) {
                    if (merged.value(p).toInt() == QOvRootFolderItem::Added) {
                        logLine(6, QStringLiteral("QOvRootFolderWidget: removing exclude folder '%1'").arg(p));
                        merged.remove(p);
                    } else if (merged.value(p).toInt() == QOvRootFolderItem::Unchanged) {
                        logLine(6, QStringLiteral("QOvRootFolderWidget: setting exclude folder '%1' to Removed").arg(p));
                        merged.insert(p, int(QOvRootFolderItem::Removed));
                    }
                }
            }
            logLine(6, QStringLiteral("CustomizeTree: before change %1").arg(target->debugString()));
            target->setTouched(true);
            // A QStandardItem reports no change when it is given an equal value. Emptying the map
            // first makes the second call count as a change even if the merge altered nothing in a
            // non-empty map.
            target->setExclusions(QVariantMap());
            target->setExclusions(merged);
            if (!m_specialFolderTypes.contains(target->folderType())) {
                if (logs(8))
                    logLine(8, QStringLiteral("QOvRootFolderWidget::handleTreeChange: marking non-automapped default "
                                              "folder as visible (name=\"%1\" path=\"%2\"")
                                   .arg(target->text(), target->path()));
                target->setHidden(false);
            }
            // The check mark comes after the exclusions and the visibility, so
            // handleCheckStateChanged sees the row in its final form. The sizes are queued last
            // because they depend on the merged exclusions.
            target->setCheckStateTracked(Qt::Checked);
            makeCurrent(target);
            logLine(6, QStringLiteral("CustomizeTree: after change %1").arg(target->debugString()));
            queueSizeTasks(target, false);
        }
    }
    doItemsLayout();
    if (!unreadable.isEmpty()) {
        const QString what = chooseText(unreadable.size(), tr("folder"), tr("folders"));
        QString paths;
        for (const QString& p : unreadable)
            paths += QLatin1Char('\n') + p;
        // Both values go into one arg call, which fills the text in a single pass. A folder whose
        // name contains "%1" is therefore shown as it is.
        QOvBoxSeam::show(QOvBoxSeam::Information, parentWidget(), tr("Insufficient permissions"),
                         tr("The following %1 could not be added because you do not have the proper permissions for "
                            "the %1:\n%2")
                             .arg(what, paths));
    }
}

// ---------------------------------------------------------------- accept

void QOvRootFolderWidget::slot_accept()
{
    // The set-up wizard shows the list before this computer is named: the
    // computer made meanwhile is the one the new folders go to.
    if (m_localWorkspaceId.isEmpty())
        readLocalWorkspace();
    // Removals are handed over in this first pass, before the second one adds or changes anything.
    // Unchecked rows that are new need neither, since the account does not know them.
    for (QOvRootFolderItem* row : rootFolderItems()) {
        const QString path = row->path();
        if (!path.isEmpty()) {
            QVariantMap exclusions = row->exclusions();
            // Protected folders below a sync folder become exclusions here, so that
            // addNewRootFolder and changeRootFolder find them in the row and write them along with
            // the user's own.
            if (addNestedExclusions(path, m_protectedPaths, exclusions))
                row->setExclusions(exclusions);
        }
        if (row->checkState() != Qt::Checked && !row->isNew() && row->isLocal()) {
            logLine(6, QStringLiteral("QOvRootFolderWidget::slot_accept(): removing root folder (%1)")
                           .arg(row->debugString()));
            removeRootFolder(row);
        }
    }
    // An empty reason means success. Failures are collected and shown in one message at the end,
    // so a refused folder does not stop those after it.
    QStringList refusals;
    for (QOvRootFolderItem* row : rootFolderItems()) {
        if (row->checkState() != Qt::Checked)
            continue;
        QString reason;
        // New is tested before touched, so a new row that was also edited is created once. A
        // checked row that is neither has nothing to write.
        if (row->isNew()) {
            logLine(6, QStringLiteral("QOvRootFolderWidget::slot_accept(): adding new root folder (%1)")
                           .arg(row->debugString()));
            reason = addNewRootFolder(row);
        } else if (row->isTouched()) {
            logLine(6, QStringLiteral("QOvRootFolderWidget::slot_accept(): changing root folder (%1)")
                           .arg(row->debugString()));
            reason = changeRootFolder(row);
        }
        if (!reason.isEmpty()) {
            logLine(5, QStringLiteral("QOvRootFolderWidget::slot_accept(): %1 not synced: %2")
                           .arg(quoted(row->path()), reason));
            refusals << QStringLiteral("'%1': %2").arg(row->path(), reason);
        }
    }
    if (!refusals.isEmpty()) {
        QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Cannot Sync to Path"),
                         tr("The following %1 could not be synced:\n\n%2")
                             .arg(chooseText(refusals.size(), tr("folder"), tr("folders")),
                                  refusals.join(QLatin1Char('\n'))));
    }
}

void QOvRootFolderWidget::slot_reject()
{
}

void QOvRootFolderWidget::removeRootFolder(QOvRootFolderItem* row)
{
    if (m_unsyncFolder)
        m_unsyncFolder(row->path(), row->folderId());
}

// Returns empty text for an accepted path, otherwise the reason to show. Folders new to this
// computer pass through here before the core is asked to add them.
QString QOvRootFolderWidget::checkDestination(QOvRootFolderItem* row)
{
    const QOvSyncDestination::Verdict verdict =
        QOvSyncDestination::check(row->path(), m_protectedPaths, m_driveSources);
    return verdict == QOvSyncDestination::Accepted ? QString()
                                                   : QOvSyncDestination::refusalText(verdict, row->path());
}

QString QOvRootFolderWidget::addNewRootFolder(QOvRootFolderItem* row)
{
    // Returns empty text on success, otherwise the reason that slot_accept shows. The order
    // matters: the path is checked first, then the folder is created and filled in, then this
    // computer takes it, and saving it in the account comes last.
    const QString path = row->path();
    const QString refused = checkDestination(row);
    if (!refused.isEmpty())
        return refused;
    if (!m_rootFoldersView || !m_sdkUtil)
        return tr("the account's folders are not available");
    std::unique_ptr<OV::OvWorkspace> workspace(
        m_localWorkspaceId.isEmpty() ? nullptr : m_rootFoldersView->getWorkspace(ovWString(m_localWorkspaceId).c_str()));
    if (!workspace)
        return tr("this computer is not set up for syncing yet");
    std::unique_ptr<OV::OvFolder> folder(m_rootFoldersView->newRootFolder(workspace->getPath()));
    if (!folder)
        return tr("the folder could not be created in the account");
    QOvFilesSdkUtil::setDisplayName(row->text(), folder.get());
    folder->setFolderType(row->folderType());
    // A new folder has no stored exclusions, so just the Added ones matter. The keys are absolute
    // and are made relative to the root before they are stored.
    const QVariantMap exclusions = row->exclusions();
    for (auto it = exclusions.cbegin(); it != exclusions.cend(); ++it) {
        if (it.value().toInt() == QOvRootFolderItem::Added)
            folder->setExcluded(ovWString(relativeExclusion(path, it.key())).c_str(), true);
    }
    const int status = m_sdkUtil->addRootFolder(folder.get(), workspace.get(), path);
    // A refused folder is not saved: the account would hold a sync folder
    // that no computer syncs.
    if (status != 0)
        return tr("this computer refused the folder (status %1)").arg(status);
    if (!m_sdkUtil->saveRecord(folder.get()))
        return tr("the folder could not be saved in the account");
    return QString();
}

QString QOvRootFolderWidget::changeRootFolder(QOvRootFolderItem* row)
{
    const QString path = row->path();
    if (!m_rootFoldersView || !m_sdkUtil)
        return tr("the account's folders are not available");
    std::unique_ptr<OV::OvFolder> folder(m_rootFoldersView->getRootFolder(ovWString(row->folderId()).c_str()));
    if (!folder)
        return tr("the folder is no longer in the account");
    // A folder of the account that this computer does not sync yet needs the same checks and the
    // same addRootFolder call as a new one. The flag also decides below whether a running sync has
    // to be told about new exclusions.
    const bool wasLocal = row->isLocal();
    bool changed = false;
    if (!wasLocal) {
        const QString refused = checkDestination(row);
        if (!refused.isEmpty())
            return refused;
        std::unique_ptr<OV::OvWorkspace> workspace(
            m_localWorkspaceId.isEmpty() ? nullptr
                                         : m_rootFoldersView->getWorkspace(ovWString(m_localWorkspaceId).c_str()));
        if (!workspace)
            return tr("this computer is not set up for syncing yet");
        const int status = m_sdkUtil->addRootFolder(folder.get(), workspace.get(), path);
        if (status != 0)
            return tr("this computer refused the folder (status %1)").arg(status);
        changed = true;
    }
    QOvFilesManager* manager = QOvFilesManager::instance();
    QOvFilesSdkManager* sdk = manager ? manager->sdkManager() : nullptr;
    OV::OvFsSyncModule* fsSync = sdk ? sdk->fsSyncModule() : nullptr;
    const QVariantMap exclusions = row->exclusions();
    for (auto it = exclusions.cbegin(); it != exclusions.cend(); ++it) {
        const int state = it.value().toInt();
        if (state != QOvRootFolderItem::Added && state != QOvRootFolderItem::Removed)
            continue;
        // Added sets the exclusion and Removed lifts it. The account record takes the path
        // relative to the sync folder, while excludeFolder below takes the absolute key.
        folder->setExcluded(ovWString(relativeExclusion(path, it.key())).c_str(), state == QOvRootFolderItem::Added);
        // The local engine stops watching the folder now, not at the
        // next start.
        if (state == QOvRootFolderItem::Added && wasLocal && fsSync)
            fsSync->excludeFolder(ovWString(it.key()).c_str());
        changed = true;
    }
    // If the folder was already local and no exclusion was Added or Removed, nothing is saved and
    // the result still counts as success.
    if (changed && !m_sdkUtil->saveRecord(folder.get()))
        return tr("the folder's changes could not be saved in the account");
    return QString();
}

// ---------------------------------------------------------------- current row

void QOvRootFolderWidget::setCurrentItem(QOvRootFolderItem* item)
{
    // Keeps at most one row current by clearing the others first. Null leaves the list without a
    // current row.
    for (QOvRootFolderItem* row : rootFolderItems()) {
        if (row != item && row->isCurrent())
            row->setCurrent(false);
    }
    if (item) {
        item->setCurrent(true);
        // scrollTo cannot go beyond the range the scroll bar has at that moment, so the range is
        // brought up to date first.
        updateScrollRange();
        scrollTo(item->index());
    }
    doItemsLayout();
}

void QOvRootFolderWidget::updateScrollRange()
{
    updateGeometries();
}

void QOvRootFolderWidget::updateRowGeometry()
{
    slot_updateGeometry();
}

void QOvRootFolderWidget::slot_updateGeometry()
{
    doItemsLayout();
}

void QOvRootFolderWidget::selectNextVisible(QOvRootFolderItem* after)
{
    const QList<QOvRootFolderItem*> rows = rootFolderItems();
    // Null starts at the first row, and so does a row that is no longer in the list, because
    // indexOf then gives -1 and the sum is 0. There is no wrap-around: with no visible row further
    // down, the current one stays.
    int start = after ? rows.indexOf(after) + 1 : 0;
    for (int i = start; i < rows.size(); ++i) {
        if (isVisibleRow(rows[i])) {
            setCurrentItem(rows[i]);
            return;
        }
    }
}

void QOvRootFolderWidget::selectPreviousVisible(QOvRootFolderItem* before)
{
    const QList<QOvRootFolderItem*> rows = rootFolderItems();
    // For the first row, or one that is not in the list, the start value is negative, so the loop
    // does not run and the current row stays.
    for (int i = rows.indexOf(before) - 1; i >= 0; --i) {
        if (isVisibleRow(rows[i])) {
            setCurrentItem(rows[i]);
            return;
        }
    }
}

void QOvRootFolderWidget::selectNeighbour(QOvRootFolderItem* row)
{
    // The last visible row met before the given one is its nearest neighbour above. If there is
    // none, the search goes downwards from the row instead.
    QOvRootFolderItem* before = nullptr;
    for (QOvRootFolderItem* other : rootFolderItems()) {
        if (other == row)
            break;
        if (isVisibleRow(other))
            before = other;
    }
    if (before)
        setCurrentItem(before);
    else
        selectNextVisible(row);
}

void QOvRootFolderWidget::updateEmptyState()
{
    // Restores two rules after rows have come, gone or been hidden: the hint shows exactly when no
    // row is visible, and if the current row is missing or unseen, the first visible one becomes
    // current.
    bool anyVisible = false;
    bool visibleCurrent = false;
    for (QOvRootFolderItem* row : rootFolderItems()) {
        if (isVisibleRow(row)) {
            anyVisible = true;
            visibleCurrent = visibleCurrent || row->isCurrent();
        }
    }
    m_emptyHint->setVisible(!anyVisible);
    if (!visibleCurrent)
        selectNextVisible(nullptr);
}

void QOvRootFolderWidget::keyPressEvent(QKeyEvent* event)
{
    QOvRootFolderItem* current = nullptr;
    for (QOvRootFolderItem* row : rootFolderItems()) {
        if (row->isCurrent())
            current = row;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        if (current)
            selectPreviousVisible(current);
        else
            selectNextVisible(nullptr);
        break;
    case Qt::Key_Down: selectNextVisible(current); break;
    // This calls QWidget and not QListView on purpose of effect: the list view's own key
    // navigation would move its internal index, not the isCurrent flag. QWidget ignores the key,
    // so it can travel on to the parent.
    default: QWidget::keyPressEvent(event); break;
    }
}
