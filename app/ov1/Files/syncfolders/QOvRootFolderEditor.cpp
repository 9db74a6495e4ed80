/*
 * Shows sync-folder rows through editor widgets kept over the model's rows, and carries data both
 * ways between them. From row to widget, change bits on the row tell setEditorData which fields to
 * reload, and updateDetails then picks the labels and links that fit the state. From widget to
 * row, a click or link changes members, adds bits to m_commitMask and calls commit(), whose signal
 * has the view call setModelData. The mask must be filled before commit(), since setModelData
 * stores just what it names. Row height travels as the SizeHintRole value that the delegate
 * returns to the view.
 */
#include "QOvRootFolderEditor.h"

#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QPair>
#include <QPixmap>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>

#include "QOvAddRootFolderDialog.h"
#include "QOvBoxSeam.h"
#include "QOvFolderCustomizeTree.h"
#include "QOvInternalTreeWorkspace.h"
#include "QOvLoggerInterface.h"
#include "QOvRootFolderHost.h"
#include "QOvRootFolderItem.h"
#include "QOvStyleElementSet.h"
#include "QOvSyncDestination.h"
#include "QOvUiUtil.h"

namespace {

// Holds one chooser for all editors. Returning a reference lets setDirectoryChooser assign to it;
// while it is empty it tests false and slot_changeFolder opens the Qt file dialog.
QOvRootFolderEditor::DirectoryChooser& directoryChooser()
{
    static QOvRootFolderEditor::DirectoryChooser chooser;
    return chooser;
}

// Gives null for an invalid index, for an index of another kind of model (a proxy, for example)
// and for an item of another class, so callers must test the result.
QOvRootFolderItem* rootFolderItemAt(const QModelIndex& index)
{
    auto* model = qobject_cast<const QStandardItemModel*>(index.model());
    return model ? dynamic_cast<QOvRootFolderItem*>(model->itemFromIndex(index)) : nullptr;
}

QString thisComputerText()
{
    return QObject::tr("this computer");
}

} // namespace

// ---- QOvRootFolderElidedLabel

QOvRootFolderElidedLabel::QOvRootFolderElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("QOvRootFolderElidedLabel"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Hides QLabel::setText, which is not virtual. A call through a QLabel pointer would skip the
// eliding and leave m_fullText stale, which is why the editor casts its elements to this class
// first.
void QOvRootFolderElidedLabel::setText(QString strText)
{
    m_fullText = strText;
    elide();
}

QSize QOvRootFolderElidedLabel::sizeHint() const
{
    // The width is the one the label has now, not that of its text, so a long path does not ask
    // the layout for a wider row.
    return QSize(contentsRect().width(), QLabel::sizeHint().height());
}

QSize QOvRootFolderElidedLabel::minimumSizeHint() const
{
    // The width of -1 sets no minimum, so the layout may squeeze the label below its text width;
    // elide() then shortens what is drawn.
    return QSize(-1, QLabel::minimumSizeHint().height());
}

void QOvRootFolderElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void QOvRootFolderElidedLabel::elide()
{
    // Measures the full text each time, not the shortened one, so a label that grows again gets
    // its middle back. Text exactly as wide as the label is left whole and has no tool tip.
    const QFontMetrics metrics(font());
    const int available = width();
    if (metrics.horizontalAdvance(m_fullText) > available) {
        QLabel::setText(metrics.elidedText(m_fullText, Qt::ElideMiddle, available));
        setToolTip(m_fullText);
    } else {
        QLabel::setText(m_fullText);
        setToolTip(QString());
    }
}

// ---- QOvRootFolderWorkspaceLabel

QOvRootFolderWorkspaceLabel::QOvRootFolderWorkspaceLabel(QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_name(new QLabel(this)),
      m_path(new QOvRootFolderElidedLabel(this)), m_style(new QOvStyleElementSet)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_icon);
    layout->addWidget(m_name);
    layout->addWidget(m_path);
    m_style->setBold();
    m_style->applyTo(m_name);
    // The grey goes into a copy of the label's own palette, so its other colours stay as they
    // were.
    QPalette palette = m_path->palette();
    palette.setColor(QPalette::WindowText, QColor(68, 68, 68));
    m_path->setPalette(palette);
}

QOvRootFolderWorkspaceLabel::~QOvRootFolderWorkspaceLabel()
{
    // The style set has no parent object to delete it, so the label that made it does.
    delete m_style;
}

void QOvRootFolderWorkspaceLabel::setEntry(const QVariantList& entry)
{
    // An entry is four values in the order id, name, icon number, path. One of another length is
    // ignored and the label keeps what it showed.
    if (entry.size() != 4)
        return;
    const int icon = entry.at(2).toInt();
    // An icon of -1 means no new picture, so the old one stays. An unchanged number is skipped
    // too, which saves loading and scaling the image at each update.
    if (icon != -1 && icon != m_iconIndex) {
        m_iconIndex = icon;
        const QPixmap pixmap(QOvInternalTreeWorkspace::iconPath(icon));
        m_icon->setPixmap(pixmap.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    m_name->setText(entry.at(1).toString());
    m_path->setText(entry.at(3).toString());
}

void QOvRootFolderWorkspaceLabel::setPathText(const QString& path)
{
    m_path->setText(path);
}

// ---- QOvRootFolderWorkspaceList

QOvRootFolderWorkspaceList::QOvRootFolderWorkspaceList(QWidget* parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_thisComputer(new QOvRootFolderWorkspaceLabel(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    m_layout->addWidget(m_thisComputer);
    m_thisComputer->hide();
}

void QOvRootFolderWorkspaceList::setThisComputer(const QVariantList& entry)
{
    if (entry.size() != 4)
        return;
    // Ids are only added here, so an id once given as this computer's is kept out of the other
    // labels by later setMappings calls.
    m_thisComputerIds.insert(entry.at(0).toString());
    // If setMappings ran first, this computer may already have a label among the others. It is
    // removed, or the computer would be listed and counted twice.
    if (QOvRootFolderWorkspaceLabel* other = m_others.take(entry.at(0).toString())) {
        m_layout->removeWidget(other);
        delete other;
    }
    m_thisComputer->setEntry(entry);
}

void QOvRootFolderWorkspaceList::setThisComputerShown(bool shown)
{
    // The flag is more than visibility: computerCount() adds one for it, and both the title and
    // the choice of links depend on that count.
    m_includesThisComputer = shown;
    m_thisComputer->setVisible(shown);
}

void QOvRootFolderWorkspaceList::setThisComputerPath(const QString& path)
{
    m_thisComputer->setPathText(path);
}

void QOvRootFolderWorkspaceList::setMappings(const QVariantMap& mappings)
{
    // Starts with each known id as stale and strikes off those still mapped. With labels for A and
    // B and new mappings B and C, B is reused, C is created and A is deleted. Reusing a label also
    // keeps its loaded icon. New labels go to the end of the layout, so the order on screen can
    // differ from the id order of otherNames().
    QSet<QString> stale;
    for (auto it = m_others.cbegin(); it != m_others.cend(); ++it)
        stale.insert(it.key());
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it) {
        if (m_thisComputerIds.contains(it.key()))
            continue;
        QOvRootFolderWorkspaceLabel* label = m_others.value(it.key());
        if (label) {
            stale.remove(it.key());
        } else {
            label = new QOvRootFolderWorkspaceLabel(this);
            m_layout->addWidget(label);
            m_others.insert(it.key(), label);
        }
        label->setEntry(it.value().toList());
    }
    // Deletion waits until the mappings have been walked, when the ids left in the set are known
    // to be gone. take() drops the map entry before its label is deleted, so no dangling pointer
    // stays behind.
    for (const QString& id : stale) {
        QOvRootFolderWorkspaceLabel* label = m_others.take(id);
        m_layout->removeWidget(label);
        delete label;
    }
}

QStringList QOvRootFolderWorkspaceList::otherNames() const
{
    QStringList names;
    for (QOvRootFolderWorkspaceLabel* label : m_others)
        names << label->name();
    return names;
}

// ---- QOvRootFolderEditor

void QOvRootFolderEditor::setDirectoryChooser(DirectoryChooser chooser)
{
    // Applies to editors that already exist as well, as they look the chooser up at each use. An
    // empty function brings the file dialog back.
    directoryChooser() = std::move(chooser);
}

QLabel* QOvRootFolderEditor::linkLabel(const QString& text, void (QOvRootFolderEditor::*slot)())
{
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The slot takes no argument, so the href that linkActivated sends is dropped. The href texts
    // merely make the words a link; the slot given here decides what happens.
    connect(label, &QLabel::linkActivated, this, slot);
    return label;
}

QOvRootFolderEditor::QOvRootFolderEditor(QItemDelegate* delegate, QOvRootFolderHost* host, QWidget* parent)
    : QWidget(parent), m_delegate(delegate), m_host(host), m_workspaces(new QOvRootFolderWorkspaceList(this)),
      m_style(new QOvStyleElementSet)
{
    setObjectName(QStringLiteral("QOvRootFolderEditor"));
    auto* title = new QOvRootFolderElidedLabel(this);
    m_style->setBold();
    m_style->applyTo(title);
    auto* size = new QLabel(this);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_elements[Title] = title;
    m_elements[Size] = size;
    m_elements[Path] = new QOvRootFolderElidedLabel(this);
    m_elements[ReplicateLink] =
        linkLabel(tr("<a href=\"fullSync\">Replicate this folder on this computer</a>"), &QOvRootFolderEditor::slot_startFullSync);
    m_elements[WillReplicate] = new QLabel(tr("This folder will be replicated on %1").arg(thisComputerText()), this);
    m_elements[BeingReplicated] = new QLabel(tr("This folder is being replicated between these computers:"), this);
    m_elements[StopReplicatingLink] =
        linkLabel(tr("<a href=\"stopFullSync\">Stop replicating this folder to %1</a>").arg(thisComputerText()),
                  &QOvRootFolderEditor::slot_stopSync);
    m_elements[StopBackupLink] =
        linkLabel(tr("<a href=\"stopBackup\">Stop backing up this folder</a>"), &QOvRootFolderEditor::slot_stopSync);
    m_elements[DontBackUpLink] =
        linkLabel(tr("<a href=\"stopBackup\">Don't back up this folder</a>"), &QOvRootFolderEditor::slot_stopSync);
    m_elements[ChangeFolderLink] =
        linkLabel(tr("<a href=\"changeDir\">Change local destination folder</a>"), &QOvRootFolderEditor::slot_changeFolder);
    m_elements[ExcludeSubfoldersLink] = linkLabel(tr("<a href=\"excludeSubfolders\">Exclude subfolders</a>"),
                                                  &QOvRootFolderEditor::slot_chooseExclusions);
    // The connection is made before updateDetails() below, which emits the signal. The host's
    // updateRowGeometry() is therefore called while the editor is still being constructed.
    if (m_host)
        connect(this, &QOvRootFolderEditor::sig_geometryUpdated, this, [this]() { m_host->updateRowGeometry(); });
    // Presses on these widgets make the row current, see eventFilter. The link labels are not
    // watched, because the filter swallows presses and their links would stop working.
    for (QObject* watched : {static_cast<QObject*>(this), static_cast<QObject*>(m_elements[Path]),
                             static_cast<QObject*>(m_elements[Size]), static_cast<QObject*>(m_workspaces)})
        watched->installEventFilter(this);
    // A new widget counts as hidden until show() is called, and both updateDetails() and
    // editorSize() test isHidden(). Without this call the row would have no details and no height.
    show();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(0, 2, 0, 2);
    titleLine->addWidget(m_elements[Title]);
    titleLine->addWidget(m_elements[Size], 0, Qt::AlignRight);
    layout->addLayout(titleLine);
    layout->addWidget(m_elements[BeingReplicated]);
    layout->addWidget(m_elements[WillReplicate]);
    layout->addWidget(m_elements[Path]);
    m_workspaces->setContentsMargins(4, 4, 0, 4);
    layout->addWidget(m_workspaces);
    // A link is as wide as its text, so that only the text takes clicks.
    const QList<QPair<Element, const char*>> links = {
        {ReplicateLink, "replicateLink"},     {ChangeFolderLink, "changeFolderLink"},
        {ExcludeSubfoldersLink, "excludeSubfoldersLink"}, {StopReplicatingLink, "stopReplicatingLink"},
        {StopBackupLink, "stopBackupLink"},   {DontBackUpLink, "dontBackUpLink"}};
    for (const auto& link : links) {
        m_elements[link.first]->setObjectName(QLatin1String(link.second));
        layout->addWidget(m_elements[link.first], 0, Qt::AlignLeft);
    }
    // Takes up spare height, so that the lines stay together at the top when the row is taller
    // than they need.
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    updateDetails();
}

QOvRootFolderEditor::~QOvRootFolderEditor()
{
    delete m_style;
}

// Gives the height the row needs now. Hidden children do not count in the layout's hint, so
// updateDetails() must run before this. A hidden or filtered row gets 0 by 0 and so takes no room
// in the list.
QSize QOvRootFolderEditor::editorSize() const
{
    if (isHidden() || m_filtered)
        return QSize(0, 0);
    return layout()->sizeHint();
}

// Emits the delegate's commitData signal by name. The call is direct, and the view answers it by
// calling setModelData, so the row is up to date and m_commitMask is empty again when this
// returns.
void QOvRootFolderEditor::commit()
{
    QMetaObject::invokeMethod(m_delegate, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, this));
}

// Reloads just the fields whose bits are set on the row, so values the editor has changed but not
// yet stored are not overwritten by unrelated changes.
void QOvRootFolderEditor::setEditorData(const QModelIndex& index)
{
    QOvRootFolderItem* item = rootFolderItemAt(index);
    if (!item)
        return;
    m_item = item;
    // Taking the mask also clears it. The setData calls below can bring the view back into this
    // method, and the nested call then finds no bits and ends without further work.
    const int mask = item->takeChangeMask();
    bool relayout = false;
    if ((mask & QOvRootFolderItem::TextChanged) && item->text() != m_name) {
        m_name = item->text();
        updateTitle();
    }
    if (mask & QOvRootFolderItem::CheckStateChanged) {
        m_checkState = item->checkState();
        // This computer must be counted before updateTitle() reads computerCount(). The
        // updateDetails() call at the end sets the flag anew for the row's final state.
        if (m_checkState == Qt::Checked)
            m_workspaces->setThisComputerShown(true);
        updateTitle();
        relayout = true;
    }
    if (mask & QOvRootFolderItem::LocalEntryChanged) {
        m_path = item->path();
        static_cast<QOvRootFolderElidedLabel*>(m_elements[Path])->setText(stripVolumesPrefix(m_path));
        // A row without a full local entry has an empty path and leaves this computer's label as
        // it was.
        const QVariantList entry = item->localEntry();
        if (entry.size() == 4) {
            m_workspaces->setThisComputer(entry);
            m_workspaces->setThisComputerPath(m_path);
            static_cast<QLabel*>(m_elements[WillReplicate])
                ->setText(tr("This folder will be replicated on %1").arg(thisComputerText()));
            static_cast<QLabel*>(m_elements[StopReplicatingLink])
                ->setText(tr("<a href=\"stopFullSync\">Stop replicating this folder to %1</a>").arg(thisComputerText()));
        }
    }
    if (mask & QOvRootFolderItem::MappingsChanged) {
        m_workspaces->setMappings(item->mappings());
        updateTitle();
        relayout = true;
    }
    if (mask & QOvRootFolderItem::ExclusionsChanged)
        m_exclusions = item->exclusions();
    if (mask & QOvRootFolderItem::SizeTextChanged)
        static_cast<QLabel*>(m_elements[Size])->setText(item->sizeText());
    if (mask & QOvRootFolderItem::IsLocalChanged) {
        m_local = item->isLocal();
        updateTitle();
    }
    if (mask & QOvRootFolderItem::IsDefaultKindChanged) {
        m_defaultKind = item->isDefaultKind();
        updateTitle();
    }
    if (mask & QOvRootFolderItem::IsNewChanged)
        m_isNew = item->isNew();
    if (mask & QOvRootFolderItem::IsTouchedChanged)
        m_touched = item->isTouched();
    if (mask & QOvRootFolderItem::IsCurrentChanged) {
        // After a click the editor is already current, as eventFilter sets m_current before it
        // commits, so the row's echo of that change is not treated as a new one here.
        if (item->isCurrent() != m_current) {
            m_current = item->isCurrent();
            updateDetails();
        }
        relayout = true;
    }
    if (mask & QOvRootFolderItem::SizeHintChanged)
        relayout = true;
    if (mask & QOvRootFolderItem::IsFilteredChanged) {
        m_filtered = item->isFiltered();
        relayout = true;
    }
    if (mask & QOvRootFolderItem::IsHiddenChanged) {
        if (uiLogger && uiLogger->logLevel() > 7)
            uiLogger->log(8, QStringLiteral("QOvRootFolderEditor::setEditorData: %1 root folder editor (name=\"%2\" path=\"%3\"")
                                 .arg(item->isHidden() ? QStringLiteral("hiding") : QStringLiteral("showing"), m_name, m_path));
        // Visibility must change before the size is read, because editorSize() gives 0 by 0 for a
        // hidden editor.
        setVisible(!item->isHidden());
        item->setData(editorSize(), Qt::SizeHintRole);
    }
    // The order matters: updateDetails() settles which children show, editorSize() measures them,
    // and the signal comes last. updateDetails() emits the signal too, but at that moment the row
    // still holds its old height.
    if (relayout) {
        updateDetails();
        item->setData(editorSize(), Qt::SizeHintRole);
        emit sig_geometryUpdated();
    }
}

void QOvRootFolderEditor::setModelData(QAbstractItemModel* model, const QModelIndex& index)
{
    Q_UNUSED(model);
    QOvRootFolderItem* item = rootFolderItemAt(index);
    // The mask is copied and cleared before anything is stored. Storing can lead back into this
    // editor, and a nested commit would otherwise write the same bits again. If the row is not
    // found, the pending bits are dropped.
    const int mask = m_commitMask;
    m_commitMask = 0;
    if (!item)
        return;
    // The path is stored before its size tasks are queued, so that the tasks start from a row that
    // already has the new folder.
    if (mask & QOvRootFolderItem::LocalEntryChanged) {
        item->setPath(m_path);
        if (m_host)
            m_host->queueSizeTasks(item, true);
    }
    if (mask & QOvRootFolderItem::ExclusionsChanged)
        item->setExclusions(m_exclusions);
    if (mask & QOvRootFolderItem::IsLocalChanged)
        item->setLocal(m_local);
    if (mask & QOvRootFolderItem::IsTouchedChanged)
        item->setTouched(m_touched);
    if ((mask & QOvRootFolderItem::IsCurrentChanged) && m_host)
        m_host->setCurrentItem(item);
    if (mask & QOvRootFolderItem::CheckStateChanged)
        item->setCheckStateTracked(static_cast<Qt::CheckState>(m_checkState));
    // Comes last, so that the height is measured after the changes above have reached the editor
    // and altered its lines.
    if (mask & QOvRootFolderItem::SizeHintChanged) {
        item->addChangeBits(QOvRootFolderItem::SizeHintChanged);
        item->setData(editorSize(), Qt::SizeHintRole);
    }
}

void QOvRootFolderEditor::updateTitle()
{
    QString text;
    if (m_checkState == Qt::Checked)
        text = m_workspaces->computerCount() > 1 ? tr("%1  (present on multiple computers)") : tr("%1  (local folder)");
    else
        text = tr("%1  (remote folder)");
    // The name goes in last, so a percent sign in a folder name is not taken for a place mark. A
    // checked "Photos" row with this computer and one other counted reads "Photos  (present on
    // multiple computers)".
    static_cast<QOvRootFolderElidedLabel*>(m_elements[Title])->setText(text.arg(m_name));
}

// Hides all but the title and size, then shows what fits. A row that is not current stays at that
// one line. A current, unchecked row shows the other computers and the replicate link. A checked
// row held here alone shows its path, and one shared with others shows the list. For example,
// checked, one other computer and not yet local gives a count of 2, hence the "will be replicated"
// line and the link to change the destination.
void QOvRootFolderEditor::updateDetails()
{
    // Relies on the order of the Element enum: Title and Size come before Path and are never
    // hidden here. A new element placed after Path starts out hidden.
    for (int e = Path; e < ElementCount; ++e)
        m_elements[e]->hide();
    m_workspaces->hide();
    m_workspaces->setThisComputerShown(false);
    if (!isHidden() && m_current) {
        if (m_checkState == Qt::Checked) {
            m_workspaces->setThisComputerShown(true);
            if (m_workspaces->computerCount() > 1) {
                m_workspaces->show();
                m_elements[StopReplicatingLink]->show();
                m_elements[ExcludeSubfoldersLink]->show();
                if (m_local) {
                    m_elements[BeingReplicated]->show();
                } else {
                    m_elements[WillReplicate]->show();
                    m_elements[ChangeFolderLink]->show();
                }
            } else {
                m_elements[Path]->show();
                m_elements[ExcludeSubfoldersLink]->show();
                // Only a local folder that is not new offers to stop its backup; otherwise the
                // link offers not to begin one. Both links run slot_stopSync.
                m_elements[m_local && !m_isNew ? StopBackupLink : DontBackUpLink]->show();
            }
        } else {
            m_workspaces->show();
            m_elements[ReplicateLink]->show();
        }
    }
    emit sig_geometryUpdated();
}

bool QOvRootFolderEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return QWidget::eventFilter(watched, event);
    // The first press opens the row at once, then tells the host through the commit. Later presses
    // on a current row change nothing.
    if (!m_current) {
        m_current = true;
        updateDetails();
        m_touched = true;
        m_commitMask |= QOvRootFolderItem::IsCurrentChanged | QOvRootFolderItem::IsTouchedChanged;
        commit();
    }
    // The press is consumed even when the row was already current, so neither the watched widget
    // nor the view beneath handles it.
    return true;
}

void QOvRootFolderEditor::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The corners are inclusive. At 300 by 60 pixels the fill runs from (6, 1) to (293, 57), which
    // leaves the separator at y 59 clear.
    if (m_current)
        painter.fillRect(QRect(QPoint(6, 1), QPoint(width() - 7, height() - 3)), QColor(240, 240, 240));
    // Qt allows one active painter on a widget at a time, so this one must end before the second
    // begins.
    painter.end();
    QWidget::paintEvent(event);
    QPainter line(this);
    line.setPen(QColor(230, 230, 230));
    line.drawLine(6, height() - 1, width() - 7, height() - 1);
}

// Unchecks the row in two commits. The first stores the new state, and its echo through
// setEditorData swaps the links. The second stores the height that results. m_touched is set again
// in between because setEditorData can reload it from the row.
void QOvRootFolderEditor::slot_stopSync()
{
    m_checkState = Qt::Unchecked;
    m_touched = true;
    m_commitMask |= QOvRootFolderItem::IsTouchedChanged | QOvRootFolderItem::CheckStateChanged;
    commit();
    m_touched = true;
    m_commitMask |= QOvRootFolderItem::SizeHintChanged | QOvRootFolderItem::IsTouchedChanged;
    commit();
}

void QOvRootFolderEditor::slot_startFullSync()
{
    // Without a proposed local path the user picks one first (the link
    // would otherwise do nothing).
    if (m_path.isEmpty())
        slot_changeFolder();
    // The path is still empty if the user cancelled the chooser or the folder was refused, and the
    // row then stays unchecked.
    if (m_path.isEmpty())
        return;
    // A path proposed from another computer passes the same test as one
    // the user picked.
    if (!QOvSyncDestination::confirm(this, m_path, m_host ? m_host->protectedPaths() : QStringList(),
                                     m_host ? m_host->driveSources() : ovplatform::DriveSources()))
        return;
    m_checkState = Qt::Checked;
    m_touched = true;
    m_commitMask |= QOvRootFolderItem::IsTouchedChanged | QOvRootFolderItem::CheckStateChanged;
    commit();
    m_commitMask |= QOvRootFolderItem::SizeHintChanged | QOvRootFolderItem::IsTouchedChanged;
    m_touched = true;
    commit();
}

// Words the caption by the number of other computers: none, one by name, or several in a quoted
// list.
QString QOvRootFolderEditor::mergeCaption() const
{
    const QStringList names = m_workspaces->otherNames();
    if (names.isEmpty())
        return tr("The contents of the '%1' folder will be merged and kept in sync with the contents of the folder "
                  "you select below.")
            .arg(m_name);
    if (names.size() == 1)
        return tr("The contents of the '%1' folder from computer '%2' will be merged and kept in sync with the "
                  "contents of the folder you select below.")
            .arg(m_name, names.first());
    // The quotes at both ends come from the sentence, so the separators carry the inner ones.
    // Names A, B and C join as A', 'B', 'C, and swapping the last four-character separator gives
    // 'A', 'B' and 'C' in the text.
    QString joined = names.join(QStringLiteral("', '"));
    const int last = joined.lastIndexOf(QStringLiteral("', '"));
    joined.replace(last, 4, QStringLiteral("' and '"));
    return tr("The contents of the '%1' folder from computers '%2' will be merged and kept in sync with the "
              "contents of the folder you select below.")
        .arg(m_name, joined);
}

// Lets the user pick the local folder. Nothing is changed until each test has passed, so a cancel
// or refusal leaves the old path in the editor and in the row.
void QOvRootFolderEditor::slot_changeFolder()
{
    const QString start = m_path.isEmpty() ? desktopPath() : m_path;
    QString directory;
    if (directoryChooser())
        directory = directoryChooser()(this, mergeCaption(), start);
    else
        directory = QFileDialog::getExistingDirectory(this, mergeCaption(), start, QFileDialog::ShowDirsOnly);
    directory = QDir::toNativeSeparators(directory);
    if (directory.isEmpty())
        return;
    if (!QOvSyncDestination::confirm(this, directory, m_host ? m_host->protectedPaths() : QStringList(),
                                     m_host ? m_host->driveSources() : ovplatform::DriveSources()))
        return;
    // m_path still holds the old folder and is passed as the path to ignore, so this test must
    // come before the assignment below.
    if (m_host && m_host->isAlreadyMonitored(directory, m_path, nullptr, true))
        return;
    m_path = directory;
    m_workspaces->setThisComputerPath(m_path);
    static_cast<QOvRootFolderElidedLabel*>(m_elements[Path])->setText(stripVolumesPrefix(m_path));
    m_touched = true;
    m_commitMask |= QOvRootFolderItem::LocalEntryChanged | QOvRootFolderItem::IsTouchedChanged;
    commit();
}

void QOvRootFolderEditor::slot_chooseExclusions()
{
    // Looks at direct children only, and hasNext() stops at the first, so a large tree costs
    // little. Hidden and system folders count, links to folders do not.
    QDirIterator it(m_path, QStringList(),
                    QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!it.hasNext()) {
        QOvBoxSeam::show(QOvBoxSeam::Information, this, tr("Exclude subfolders"),
                         QOvBoxSeam::plainText(tr("The '%1' folder does not have any subfolders.").arg(m_name)),
                         QMessageBox::Ok,
                         QMessageBox::Ok);
        return;
    }
    if (m_workspaces->computerCount() > 1) {
        const QMessageBox::StandardButton answer = QOvBoxSeam::show(
            QOvBoxSeam::Question, this, tr("Warning"),
            QOvBoxSeam::plainText(
                tr("The \"%1\" folder is present on multiple computers. If you exclude subfolders, they will stop "
                   "being backed up from ALL computers.\n\nAre you sure you want to continue?")
                    .arg(m_name)),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    QOvAddRootFolderDialog dialog(this, true);
    // The paths kept out of the tree are registered before the root is
    // shown, so that not even its first listing offers them.
    QOvFolderCustomizeTree* tree = dialog.tree();
    tree->addExistingRoot(m_path, m_exclusions, true);
    if (m_host) {
        tree->setProtectedPaths(m_host->protectedPaths());
        tree->setDriveSources(m_host->driveSources());
        for (QOvRootFolderItem* row : m_host->rootFolderItems()) {
            const QString rowPath = row->path();
            // Rows without a path are passed over, as are those for which comparePaths() gives
            // anything but 3.
            if (rowPath.isEmpty() || comparePaths(m_path, rowPath) != 3)
                continue;
            // A hidden row is tested first, so its check state has no say. A checked row is left
            // to its own entry as an excluded path, while an unchecked one joins the tree with its
            // own exclusions.
            if (row->isHidden())
                tree->addHiddenPath(rowPath);
            else if (row->checkState() == Qt::Checked)
                tree->addExcludedPath(rowPath);
            else
                tree->addExistingRoot(rowPath, row->exclusions(), false);
        }
        for (const QString& path : m_host->protectedPaths())
            tree->addExcludedPath(path);
    }
    tree->addRoot(m_path, QString());
    // The host reads the changes from the dialog while it still exists on the stack. m_exclusions
    // is not touched here; it follows when the row reports ExclusionsChanged. Without a host the
    // choice has no effect.
    if (dialog.exec() == QDialog::Accepted && dialog.tree()->changed() && m_host)
        m_host->handleTreeChange(&dialog);
}

// ---- QOvRootFolderDelegate

QOvRootFolderDelegate::QOvRootFolderDelegate(QOvRootFolderHost* host, QObject* parent)
    : QItemDelegate(parent), m_host(host)
{
}

void QOvRootFolderDelegate::paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const
{
}

QSize QOvRootFolderDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // Reads what the editor last stored. Until then the role is unset and the result is an invalid
    // size.
    return index.data(Qt::SizeHintRole).toSize();
}

QWidget* QOvRootFolderDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The cast is needed because createEditor is const, while the editor must later emit the
    // delegate's commitData signal. The parent widget owns the new editor.
    return new QOvRootFolderEditor(const_cast<QOvRootFolderDelegate*>(this), m_host, parent);
}

void QOvRootFolderDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* e = qobject_cast<QOvRootFolderEditor*>(editor))
        e->setEditorData(index);
}

void QOvRootFolderDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* e = qobject_cast<QOvRootFolderEditor*>(editor))
        e->setModelData(model, index);
}

void QOvRootFolderDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex&) const
{
    // The editor covers the whole row, which it must, as paint() draws nothing beneath it.
    editor->setGeometry(option.rect);
}
