#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

#include "QOvFolderSelectionTree.h"

// The folder picker of the add-sync-folder dialog. It remembers, for every
// path that was a root or an exclusion before or that the user touched, its
// state before the dialog and now, keeps the check boxes consistent with
// nesting (a folder inside a checked one is included unless excluded), and
// turns the differences into a change list of root folders inserted, kept
// (with their exclusion changes) and erased.
class QOvFolderCustomizeTree : public QOvFolderSelectionTree
{
    Q_OBJECT

public:
    enum EntryState { Unset = 0, Monitored = 1, Excluded = 2 };
    // An exclusion's state in a change list (as the rows keep them).
    enum ExclusionState { ExclusionUnchanged = 0, ExclusionAdded = 1, ExclusionRemoved = 2 };

    struct Entry {
        int initial = Unset;
        int current = Unset;
    };

    class ChangeListImpl : public ChangeList
    {
    public:
        bool next(int kind, QString& path, QVariantMap& exclusions) override;

        QMap<QString, QVariantMap> inserted;  // kind 1
        QMap<QString, QVariantMap> kept;      // kind 0
        QMap<QString, QVariantMap> erased;    // kind 2

    private:
        friend class QOvFolderCustomizeTree;
        void rewind();
        QMap<QString, QVariantMap>::const_iterator m_positions[3];
    };

    explicit QOvFolderCustomizeTree(QWidget* parent = nullptr);

    // Registers a root folder that exists before the dialog (checked: it
    // stays checked) with its exclusions in state Unchanged or Added.
    void addExistingRoot(const QString& path, const QVariantMap& exclusions, bool checked);
    ChangeListImpl* createChangeList() override;

    const QMap<QString, Entry>& entries() const { return m_entries; }
    static QString stateName(int state);

protected:
    void onItemAdded(const QString& path, QTreeWidgetItem* item, bool fullCrawl) override;
    void onCheckStateChanged(const QString& path, QTreeWidgetItem* item, int state) override;

private:
    struct Nearest {
        bool found = false;
        bool exact = false;
        QString key;
    };

    void addEntry(const QString& path, int initial, int current);
    Nearest findNearest(const QString& path, bool includeUnset) const;
    void insertEntry(const QString& path, const Entry& entry);
    void normalizeDescendants(const QString& anchor, int value);
    void setCurrent(const QString& key, int state, bool keep);
    QString entryText(const QString& key) const;

    QMap<QString, Entry> m_entries;
};
