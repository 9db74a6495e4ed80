#pragma once

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QVariantMap>

#include "OvPlatformDrives.h"
#include "QOvFolderCrawler.h"

class QMouseEvent;
class QTreeWidgetItem;

// The folders of this computer as a tree with check boxes, listed lazily by
// a crawler thread: every shown folder gets one limited crawl (its first
// sub-folder becomes a placeholder child, so it shows an expand arrow), and
// expanding a folder lists it fully. Excluded paths are never listed;
// hidden paths are neither listed nor changed. Abstract: the customize tree
// decides what a check change means.
class QOvFolderSelectionTree : public QTreeWidget
{
    Q_OBJECT

public:
    // Item data, in the hidden column 1.
    enum Role {
        PathRole = 33,       // QString, native separators
        CrawledRole = 34,    // bool: children listed fully
        LimitedRole = 35,    // bool: a limited crawl was asked; a first child is its placeholder
        KindRole = 36,       // int: 0 an ordinary folder, else a known-folder type
        ItemIdRole = 37,     // quint64: how crawl answers name the item
    };

    // What the user's changes come to, read kind by kind (1 inserted roots,
    // 0 kept roots, 2 erased roots) until next returns false.
    class ChangeList
    {
    public:
        virtual ~ChangeList() = default;
        virtual bool next(int kind, QString& path, QVariantMap& exclusions) = 0;
    };

    class TreeFilter : public QOvFolderCrawler::Filter
    {
    public:
        explicit TreeFilter(QOvFolderSelectionTree* tree) : m_tree(tree) {}
        bool acceptPath(const QString& path) override;

    private:
        QOvFolderSelectionTree* m_tree;
    };

    explicit QOvFolderSelectionTree(QWidget* parent = nullptr);
    ~QOvFolderSelectionTree() override;

    // A top-level folder; one trailing separator is dropped.
    QTreeWidgetItem* addRoot(QString path, const QString& label);
    QTreeWidgetItem* addFolder(const QString& path, QTreeWidgetItem* parent, int kind, const QString& label);
    void addExcludedPath(const QString& path);
    void addHiddenPath(const QString& path);
    bool isHiddenPath(const QString& path);
    // Every listed descendant whose state differs gets state.
    void setSubtreeCheckState(QTreeWidgetItem* item, Qt::CheckState state);

    // Folders that may never become sync folders (the program's and the
    // data folder); the system folders are refused anyway.
    void setProtectedPaths(const QStringList& paths) { m_protectedPaths = paths; }
    const QStringList& protectedPaths() const { return m_protectedPaths; }
    // Where the destination test reads the mount table (tests use a copy).
    void setDriveSources(const ovplatform::DriveSources& sources) { m_driveSources = sources; }

    // Set when the entries changed (used by the customize tree).
    bool changed() const { return m_changed; }

    // The item a crawl answer names; null once it has left the tree.
    QTreeWidgetItem* itemForId(quint64 id) const { return m_itemsById.value(id); }
    static QString itemPath(const QTreeWidgetItem* item);
    // The tree's crawler; null once it has ended.
    QOvFolderCrawler* crawler() const { return m_crawler.data(); }

    virtual ChangeList* createChangeList() = 0;

signals:
    void sig_crawl(QString strPath, quint64 uParentId, bool bLimited);
    // On this thread, after the tree took in a crawl's last answer.
    void sig_crawlerDone(QString strPath);

protected:
    virtual void onItemAdded(const QString& path, QTreeWidgetItem* item, bool fullCrawl);
    virtual void onCheckStateChanged(const QString& path, QTreeWidgetItem* item, int state);

    void mousePressEvent(QMouseEvent* event) override;
    // A press, so that a double click neither expands nor collapses.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

    bool m_suppressItemChanged = false;
    bool m_changed = false;

private slots:
    void slot_itemChanged(QTreeWidgetItem* pItem, int column);
    void slot_itemClicked(QTreeWidgetItem* pItem, int column);
    void slot_itemExpanded(QTreeWidgetItem* pItem);
    void slot_itemCollapsed(QTreeWidgetItem* pItem);
    void slot_addPath(QString strPath, quint64 uParentId, bool bLimited);
    void slot_crawlerDone(QString strPath, quint64 uParentId, bool bLimited);
    void slot_rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void slot_modelAboutToBeReset();

private:
    friend class TreeFilter;

    void checkDestination(QTreeWidgetItem* item);
    void forgetSubtree(QTreeWidgetItem* item);
    void crawl(QTreeWidgetItem* item, bool limited);
    void dropPlaceholder(QTreeWidgetItem* parent);

    bool m_checkToggled = false;
    TreeFilter* m_filter;
    QPointer<QOvFolderCrawler> m_crawler;
    QMutex m_mutex;
    QMap<QString, bool> m_hiddenPaths;
    QMap<QString, bool> m_excludedPaths;
    QHash<quint64, QTreeWidgetItem*> m_itemsById;
    quint64 m_lastItemId = 0;
    QStringList m_protectedPaths;
    ovplatform::DriveSources m_driveSources;
};
