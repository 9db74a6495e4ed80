/*
 * Keeps one root folder's state in item roles and notes each tracked change as a bit until
 * takeChangeMask() collects it. Bits are raised before setData or setText, because the model's
 * change signal can bring the editor to collect them at once. The local entry and each mapping are
 * lists of id, name, icon and path, and refreshWorkspace rewrites them when a workspace changes.
 * The size text is worked out from three stored sizes.
 */
#include "QOvRootFolderItem.h"

#include <atomic>

#include <QDir>
#include <QIcon>
#include <QStringList>

#include "OvExportedWorkspace.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"

namespace {

std::atomic<quint64> s_lastRootFolderItemId{0};

// Tells a stored size from a cleared one: zero converts and counts as a size, a null string does
// not.
bool readsAsNumber(const QVariant& value)
{
    bool ok = false;
    value.toULongLong(&ok);
    return ok;
}

} // namespace

QOvRootFolderItem::QOvRootFolderItem()
    : QObject(nullptr), m_itemId(++s_lastRootFolderItemId)
{
    setCheckable(true);
    setIcon(QIcon(QStringLiteral(":/images/folder_close_16x19.png")));
    // The icon and check state are set without store(), so their bits are raised by hand; the
    // first reader of the mask then loads them.
    m_changeMask |= IconChanged;
    setCheckState(Qt::Checked);
    m_changeMask |= CheckStateChanged;
    store(IsNewRole, false, IsNewChanged);
    store(IsTouchedRole, false, IsTouchedChanged);
}

// Hands the bits over once. A second reader would get 0, so a row can serve only one editor.
int QOvRootFolderItem::takeChangeMask()
{
    const int mask = m_changeMask;
    m_changeMask = 0;
    return mask;
}

void QOvRootFolderItem::store(int role, const QVariant& value, int bit)
{
    m_changeMask |= bit;
    setData(value, role);
}

void QOvRootFolderItem::setName(const QString& name)
{
    m_changeMask |= TextChanged;
    setText(name);
}

void QOvRootFolderItem::setFolderId(const QString& id) { store(FolderIdRole, id, FolderIdChanged); }
void QOvRootFolderItem::setLocalEntry(const QVariantList& entry) { store(LocalEntryRole, entry, LocalEntryChanged); }
void QOvRootFolderItem::setFolderType(int type) { store(FolderTypeRole, type, FolderTypeChanged); }
void QOvRootFolderItem::setMappings(const QVariantMap& mappings) { store(MappingsRole, mappings, MappingsChanged); }
void QOvRootFolderItem::setExclusions(const QVariantMap& exclusions)
{
    store(ExclusionsRole, exclusions, ExclusionsChanged);
}
void QOvRootFolderItem::setLocal(bool on) { store(IsLocalRole, on, IsLocalChanged); }
void QOvRootFolderItem::setNew(bool on) { store(IsNewRole, on, IsNewChanged); }
void QOvRootFolderItem::setDefaultKind(bool on) { store(IsDefaultKindRole, on, IsDefaultKindChanged); }
void QOvRootFolderItem::setTouched(bool on) { store(IsTouchedRole, on, IsTouchedChanged); }
void QOvRootFolderItem::setFiltered(bool on) { store(IsFilteredRole, on, IsFilteredChanged); }

void QOvRootFolderItem::setHidden(bool on)
{
    // Most setters raise their bit even for an equal value. Here that would cause a needless
    // relayout, so only a real change counts.
    if (on != isHidden())
        store(IsHiddenRole, on, IsHiddenChanged);
}

void QOvRootFolderItem::setCurrent(bool on)
{
    if (on != isCurrent())
        store(IsCurrentRole, on, IsCurrentChanged);
}

QString QOvRootFolderItem::path() const
{
    const QVariantList entry = localEntry();
    return entry.size() == 4 ? entry.at(3).toString() : QString();
}

void QOvRootFolderItem::setPath(const QString& p)
{
    if (text().isEmpty()) {
        // "/data/Photos" gives the name "Photos". A root such as "/" has no last part, so the
        // whole path becomes the name.
        const QString name = QDir(p).dirName();
        setName(name.isEmpty() ? p : name);
    }
    QVariantList entry = localEntry();
    if (entry.size() == 4)
        entry[3] = p;
    setLocalEntry(entry);
}

void QOvRootFolderItem::setCheckStateTracked(Qt::CheckState state)
{
    if (state == checkState())
        return;
    m_changeMask |= CheckStateChanged;
    setCheckState(state);
    updateSizeText();
}

void QOvRootFolderItem::setSizes(quint64 ds, quint64 dsExcluded, quint64 fsAdded)
{
    m_settingSizes = true;
    setData(ds, DsSizeRole);
    setData(dsExcluded, DsExcludedSizeRole);
    setData(fsAdded, FsAddedSizeRole);
    updateSizeText();
    m_settingSizes = false;
}

void QOvRootFolderItem::clearSizes()
{
    m_settingSizes = true;
    // Null strings, not zeros, mark the sizes as unknown. The text is then cleared directly, since
    // updateSizeText() would leave the old one standing.
    for (int role : {DsSizeRole, DsExcludedSizeRole, FsAddedSizeRole})
        setData(QString(), role);
    store(SizeTextRole, QString(), SizeTextChanged);
    m_settingSizes = false;
}

void QOvRootFolderItem::updateSizeText()
{
    qint64 size = 0;
    qint64 delta = 0;
    if (sizeAndDelta(size, delta))
        store(SizeTextRole, formatSize(size), SizeTextChanged);
}

// Returns false and leaves both results alone while the main size is unknown. With 1000 stored,
// 200 excluded and 50 added, size is 850. A checked row's delta is -150; an unchecked local row
// with exactly one mapping gives -1000, any other unchecked row 0.
bool QOvRootFolderItem::sizeAndDelta(qint64& size, qint64& delta) const
{
    if (!readsAsNumber(dsSize()))
        return false;
    const qint64 ds = qint64(dsSize().toULongLong());
    const qint64 excluded = qint64(dsExcludedSize().toULongLong());
    const qint64 added = qint64(fsAddedSize().toULongLong());
    size = ds - excluded + added;
    if (checkState() == Qt::Checked)
        delta = added - excluded;
    else
        delta = isLocal() && mappings().size() == 1 ? -ds : 0;
    return true;
}

bool QOvRootFolderItem::actsLocal() const
{
    return isLocal() || (isDefaultKind() && mappings().isEmpty());
}

void QOvRootFolderItem::fillWorkspaceEntry(const QString& name, int icon, QVariantList& entry,
                                           const QString& workspaceId)
{
    // A list of another length is replaced by a blank one. Otherwise the path in the fourth place
    // is kept, so a new name or icon does not lose it.
    if (entry.size() != 4)
        entry = QVariantList{QString(), QString(), 0, QString()};
    entry[0] = workspaceId;
    entry[1] = name;
    entry[2] = icon;
}

void QOvRootFolderItem::fillWorkspaceEntry(OV::OvWorkspace* workspace, QVariantList& entry,
                                           const QString& workspaceId)
{
    if (workspace)
        fillWorkspaceEntry(ovQString(workspace->getDisplayName()), workspace->getIcon(), entry, workspaceId);
    else
        fillWorkspaceEntry(QStringLiteral("Loading%1").arg(QChar(0x2026)), 2, entry, workspaceId);
}

void QOvRootFolderItem::refreshWorkspace(OV::OvWorkspace* workspace)
{
    if (!workspace)
        return;
    const QString id = ovQString(workspace->getPath());
    QVariantList entry = localEntry();
    if (!entry.isEmpty() && entry.at(0).toString() == id) {
        fillWorkspaceEntry(workspace, entry, id);
        setLocalEntry(entry);
    }
    QVariantMap map = mappings();
    if (map.contains(id)) {
        // value() returns a copy, so the changed entry must be put back and the whole map stored.
        // Rows that do not mention the workspace raise no bits.
        QVariantList other = map.value(id).toList();
        fillWorkspaceEntry(workspace, other, id);
        map.insert(id, other);
        setMappings(map);
    }
}

void QOvRootFolderItem::slot_workspaceAdded(OV::OvWorkspace* pWorkspace, OV::OvView* pView)
{
    Q_UNUSED(pView);
    refreshWorkspace(pWorkspace);
}

void QOvRootFolderItem::slot_workspaceUpdated(OV::OvWorkspace* pWorkspace, OV::OvView* pView)
{
    Q_UNUSED(pView);
    refreshWorkspace(pWorkspace);
}

QString QOvRootFolderItem::debugString() const
{
    static const char* const kStates[] = {"Unchanged", "Added", "Removed"};
    QStringList parts;
    const QVariantMap map = exclusions();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const int state = it.value().toInt();
        // States outside 0 to 2 print as "Unchanged", which keeps the index inside the table.
        parts << QStringLiteral("\"%1\" %2").arg(it.key(), QLatin1String(state >= 0 && state <= 2 ? kStates[state] : "Unchanged"));
    }
    return QStringLiteral("\"%1\" %2 excludes {%3}")
        .arg(path(), checkState() == Qt::Checked ? QStringLiteral("Checked") : QStringLiteral("Unchecked"),
             parts.join(QStringLiteral("; ")));
}
