/*
 * Keeps a map from folder path to two states, the one before the dialog and the one now, and
 * derives check boxes and change list from it. addExistingRoot has to fill the map before the
 * matching items join the tree, because onItemAdded reads it to tick a new box. Clicks reach
 * onCheckStateChanged through the base class; it edits the clicked path's entry and drops entries
 * inside it that have become redundant. createChangeList finally compares the two states of every
 * entry. Much of this relies on the map's sort order, where an outer folder comes before the
 * folders inside it.
 */
#include "QOvFolderCustomizeTree.h"

#include <QDir>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTreeWidgetItem>

#include "QOvLoggerInterface.h"
#include "QOvUiUtil.h"

namespace {

bool customizeLogs(int level)
{
    return uiLogger && uiLogger->logLevel() >= level;
}

void customizeLog(int level, const QString& line)
{
    if (customizeLogs(level))
        uiLogger->log(level, line);
}

} // namespace

// Each kind has its own cursor, so a caller may mix the kinds freely. At the end of a map, or for
// an unknown kind, path and exclusions are left as they were. The cursors mean nothing until
// rewind has run.
bool QOvFolderCustomizeTree::ChangeListImpl::next(int kind, QString& path, QVariantMap& exclusions)
{
    const QMap<QString, QVariantMap>* map = nullptr;
    int slot = 0;
    switch (kind) {
    case 1: map = &inserted; slot = 0; break;
    case 0: map = &kept; slot = 1; break;
    case 2: map = &erased; slot = 2; break;
    default: return false;
    }
    auto& position = m_positions[slot];
    if (position == map->cend())
        return false;
    path = position.key();
    exclusions = position.value();
    ++position;
    return true;
}

void QOvFolderCustomizeTree::ChangeListImpl::rewind()
{
    m_positions[0] = inserted.cbegin();
    m_positions[1] = kept.cbegin();
    m_positions[2] = erased.cbegin();
}

QOvFolderCustomizeTree::QOvFolderCustomizeTree(QWidget* parent)
    : QOvFolderSelectionTree(parent)
{
    setObjectName(QStringLiteral("QOvFolderCustomizeTree"));
}

QString QOvFolderCustomizeTree::stateName(int state)
{
    switch (state) {
    case Unset: return QStringLiteral("Unset");
    case Monitored: return QStringLiteral("Monitored");
    case Excluded: return QStringLiteral("Excluded");
    default: return QStringLiteral("Error");
    }
}

// For a path without an entry value() gives a default Entry, so the text would read Unset Unset;
// setCurrent therefore calls this before it erases.
QString QOvFolderCustomizeTree::entryText(const QString& key) const
{
    const Entry entry = m_entries.value(key);
    return QStringLiteral("\"%1\" %2 %3").arg(key, stateName(entry.initial), stateName(entry.current));
}

// An exclusion in state Removed gets no entry. One in state Added is entered as Excluded before
// and now, just like an unchanged one.
void QOvFolderCustomizeTree::addExistingRoot(const QString& path, const QVariantMap& exclusions, bool checked)
{
    addEntry(path, Monitored, checked ? Monitored : Unset);
    for (auto it = exclusions.cbegin(); it != exclusions.cend(); ++it) {
        const int state = it.value().toInt();
        if (state == ExclusionUnchanged || state == ExclusionAdded)
            addEntry(it.key(), Excluded, Excluded);
    }
}

// A path can be registered twice, for instance as a root and as an exclusion of an outer root. A
// checked root wins in either order: Excluded/Excluded followed by Monitored/Monitored is
// replaced, while Monitored/Monitored followed by Excluded/Excluded reaches the last branch and
// stays.
void QOvFolderCustomizeTree::addEntry(const QString& path, int initial, int current)
{
    auto it = m_entries.find(path);
    if (it == m_entries.end()) {
        m_entries.insert(path, Entry{initial, current});
        return;
    }
    Entry& e = it.value();
    if (e.initial == initial && e.current == current)
        return;
    if (customizeLogs(6))
        customizeLog(6, QStringLiteral("CustomizeTree: addExistingRoot conflict at \"%1\" [old %2 %3] [new %4 %5]")
                            .arg(path, stateName(e.initial), stateName(e.current), stateName(initial),
                                 stateName(current)));
    if (initial == Monitored && current == Unset)
        e.initial = Monitored;
    else if (e.initial == Monitored && current != Excluded)
        e.current = current;
    else if (e.initial == Excluded && initial == Monitored)
        e = Entry{Monitored, current};
    else
        customizeLog(5, QStringLiteral("Failed resolving conflict."));
}

// Looks for the path's own entry, else for the innermost one around it. Folders around a path are
// prefixes of it and so come in order of length: for /a/b/c the keys /a and /a/b both match, and
// the later one, /a/b, is kept.
QOvFolderCustomizeTree::Nearest QOvFolderCustomizeTree::findNearest(const QString& path, bool includeUnset) const
{
    Nearest result;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (!includeUnset && it.value().current == Unset)
            continue;
        const int relation = comparePaths(path, it.key());
        if (relation == 1) {
            result.found = result.exact = true;
            result.key = it.key();
            return result;
        }
        if (relation == 2) {
            result.found = true;
            result.key = it.key();
            continue;
        }
        // Neither the path nor a folder around it can sort after it, so the search may end here.
        if (path < it.key())
            break;
    }
    return result;
}

void QOvFolderCustomizeTree::onItemAdded(const QString& path, QTreeWidgetItem* item, bool fullCrawl)
{
    QOvFolderSelectionTree::onItemAdded(path, item, fullCrawl);
    // Ticking a box here must not look like a click, which would add an entry for a folder that
    // was merely listed. The old value is restored later because addFolder has usually set the
    // flag already.
    const bool wasSuppressed = m_suppressItemChanged;
    m_suppressItemChanged = true;
    // Unset entries are passed over, so the box follows the innermost entry that decides
    // something: with /a Monitored and /a/b Excluded, a new /a/b/c comes up unticked.
    const Nearest n = findNearest(path, false);
    const bool monitored = n.found && m_entries.value(n.key).current == Monitored;
    item->setCheckState(0, monitored ? Qt::Checked : Qt::Unchecked);
    m_suppressItemChanged = wasSuppressed;
}

void QOvFolderCustomizeTree::onCheckStateChanged(const QString& path, QTreeWidgetItem* item, int state)
{
    const bool checked = state == Qt::Checked;
    // Unset entries count here, because they still carry an initial state that insertEntry would
    // overwrite.
    const Nearest n = findNearest(path, true);
    if (n.exact) {
        QTreeWidgetItem* parent = item->parent();
        const bool parentChecked = parent && parent->checkState(0) == Qt::Checked;
        int next;
        // Under a ticked parent a folder needs no state of its own unless it was a root before.
        // Unticking /a/b below a ticked /a inserts Unset/Excluded; ticking it again asks for
        // Unset, which makes setCurrent erase the entry, so the two clicks cancel out.
        if (checked)
            next = parentChecked && m_entries.value(n.key).initial != Monitored ? Unset : Monitored;
        else
            next = parentChecked ? Excluded : Unset;
        normalizeDescendants(n.key, checked ? Monitored : Excluded);
        setCurrent(n.key, next, false);
    } else {
        insertEntry(path, Entry{Unset, checked ? Monitored : Excluded});
        normalizeDescendants(path, checked ? Monitored : Excluded);
    }
    setSubtreeCheckState(item, static_cast<Qt::CheckState>(state));
}

void QOvFolderCustomizeTree::insertEntry(const QString& path, const Entry& entry)
{
    m_changed = true;
    m_entries.insert(path, entry);
    if (customizeLogs(6))
        customizeLog(6, QStringLiteral("CustomizeTree: inserted %1").arg(entryText(path)));
}

// Called when the anchor takes on the given value. The outermost set entries inside it that have
// the same value add nothing any more and are unset. If /a is ticked while /a/b is newly Monitored
// and /a/b/c Excluded, /a/b goes and /a/b/c then counts against /a.
void QOvFolderCustomizeTree::normalizeDescendants(const QString& anchor, int value)
{
    // The paths inside the anchor are the keys that start with it and a
    // separator. They need not follow the anchor directly: a sibling such
    // as "Docs-old" or "Docs old" sorts between "Docs" and "Docs/sub".
    QString prefix = anchor;
    // A root such as / already ends with the separator; with a second one the prefix would match
    // nothing.
    if (!prefix.endsWith(QDir::separator()))
        prefix += QDir::separator();
    QList<QPair<QString, Entry>> inside;  // collected first: setCurrent may erase entries
    for (auto it = m_entries.lowerBound(prefix); it != m_entries.end() && it.key().startsWith(prefix); ++it)
        inside.append(qMakePair(it.key(), it.value()));
    // Whatever lies inside a set entry is relative to it, not to the anchor.
    QStringList setEntries;
    for (const auto& e : inside) {
        bool below = false;
        for (const QString& set : setEntries)
            below = below || comparePaths(e.first, set) == 2;
        if (below || e.second.current == Unset)
            continue;
        // A folder that was a root before stays Monitored inside a newly ticked one, so it is
        // listed as kept and not as erased.
        if (e.second.current == value)
            setCurrent(e.first, Unset, value == Monitored && e.second.initial == Monitored);
        setEntries << e.first;
    }
}

// An entry that would be Unset both before and now is erased, and this is tested ahead of keep and
// the hidden paths. Those two protect just the entries that have an initial state to remember.
void QOvFolderCustomizeTree::setCurrent(const QString& key, int state, bool keep)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    if (state == Unset && it.value().initial == Unset) {
        if (customizeLogs(6))
            customizeLog(6, QStringLiteral("CustomizeTree: erased %1").arg(entryText(key)));
        m_changed = true;
        m_entries.erase(it);
        return;
    }
    if (keep || isHiddenPath(key))
        return;
    const int old = it.value().current;
    m_changed = true;
    it.value().current = state;
    if (customizeLogs(6))
        customizeLog(6, QStringLiteral("CustomizeTree: changed %1 from %2").arg(entryText(key), stateName(old)));
}

// Goes through the entries in path order, so a root is already in inserted or kept when the
// folders inside it ask enclosingRoot for it.
QOvFolderCustomizeTree::ChangeListImpl* QOvFolderCustomizeTree::createChangeList()
{
    auto* list = new ChangeListImpl;
    // The deepest root holding p among the kept (and, when asked, the
    // inserted) roots; of equal depth the one found later.
    auto enclosingRoot = [list](const QString& p, bool withInserted) -> QVariantMap* {
        QVariantMap* best = nullptr;
        QString bestKey;
        // The roots holding p all lie on p's way up, so the deepest is the
        // longest.
        auto consider = [&](QMap<QString, QVariantMap>& map) {
            for (auto it = map.begin(); it != map.end(); ++it) {
                if (comparePaths(p, it.key()) == 2 && (!best || it.key().size() >= bestKey.size())) {
                    best = &it.value();
                    bestKey = it.key();
                }
            }
        };
        if (withInserted)
            consider(list->inserted);
        consider(list->kept);
        return best;
    };
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const QString& p = it.key();
        const Entry e = it.value();
        // Packs both states into one number from 0 to 8, different for each pair: Monitored before
        // and Excluded now gives 1 * 3 + 2 = 5.
        switch (e.initial * 3 + e.current) {
        case Unset * 3 + Monitored:
        case Excluded * 3 + Monitored:
            list->inserted.insert(p, QVariantMap());
            break;
        case Unset * 3 + Excluded:
            // Without a root around it the exclusion has nothing to apply to and is left out.
            if (QVariantMap* root = enclosingRoot(p, true))
                root->insert(p, int(ExclusionAdded));
            break;
        case Monitored * 3 + Unset:
            list->erased.insert(p, QVariantMap());
            break;
        case Monitored * 3 + Monitored:
            list->kept.insert(p, QVariantMap());
            break;
        case Monitored * 3 + Excluded:
            // Two effects: the folder stops being a root, and the root around it, if there is one,
            // has to leave it out.
            if (QVariantMap* root = enclosingRoot(p, true))
                root->insert(p, int(ExclusionAdded));
            list->erased.insert(p, QVariantMap());
            break;
        case Excluded * 3 + Unset:
            // Inserted roots are not asked: they start with an empty map and had no exclusion that
            // could be removed.
            if (QVariantMap* root = enclosingRoot(p, false))
                root->insert(p, int(ExclusionRemoved));
            break;
        case Excluded * 3 + Excluded:
            if (QVariantMap* root = enclosingRoot(p, true))
                root->insert(p, int(ExclusionUnchanged));
            break;
        default:
            break;
        }
    }
    // Has to come after the maps are filled, since a cursor taken earlier would not stand at the
    // first entry.
    list->rewind();
    return list;
}
