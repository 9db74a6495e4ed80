/*
 * Builds the fakes that tests of the folder selection tree, the size queues and the manage list
 * run against. The drive fixture writes its own mount table and sysfs into a temporary folder, and
 * its sources point there. The size factory hands out jobs that measure nothing, and the crawl
 * waiter blocks a test until the tree's answers catch up with its requests. The list host keeps
 * real rows and editors in a view and logs several of the calls made on it as text, so a test can
 * compare strings.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include "OvPlatformDrives.h"
#include "QOvFolderCustomizeTree.h"
#include "QOvFolderSelectionTree.h"
#include "QOvFolderSizeQueues.h"

// A mount table (and its sysfs) that the destination test reads in place of
// this machine's: "/" an internal disk, an internal data disk at
// /media/data, a USB disk at /media/usb, an NFS share at /mnt/nfs.
struct QOvFakeDrives {
    // Deletes the folder with this object, so the paths in sources hold only while it lives.
    QTemporaryDir dir;
    ovplatform::DriveSources sources;

    QOvFakeDrives()
    {
        const QString sys = dir.path() + "/sys";
        const QString usb = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
        const QString sata = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";
        QDir().mkpath(sys + "/" + usb + "/sdb1");
        QDir().mkpath(sys + "/" + sata + "/sda1");
        QDir().mkpath(sys + "/" + sata + "/sda2");
        QDir().mkpath(sys + "/dev/block");
        // Both disks report 0 here, so this flag cannot tell them apart; the usb2 part of the
        // device path can.
        write(sys + "/" + usb + "/removable", "0\n");
        write(sys + "/" + usb + "/sdb1/partition", "1\n");
        write(sys + "/" + sata + "/removable", "0\n");
        write(sys + "/" + sata + "/sda1/partition", "1\n");
        write(sys + "/" + sata + "/sda2/partition", "2\n");
        // The target is relative to sys/dev/block, so two steps up lead back to sys. The link name
        // 8:17 is the device number that the mount table gives for /media/usb.
        QFile::link("../../" + usb + "/sdb1", sys + "/dev/block/8:17");
        QFile::link("../../" + sata + "/sda1", sys + "/dev/block/8:1");
        QFile::link("../../" + sata + "/sda2", sys + "/dev/block/8:2");
        // The third field joins a mount to its link in dev/block: 8:2 leads to sda2. 0:5 and 0:40
        // have no link, as no block device backs them.
        write(dir.path() + "/mountinfo",
              "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
              "26 25 0:5 / /proc rw - proc proc rw\n"
              "27 25 8:2 / /media/data rw - ext4 /dev/sda2 rw\n"
              "30 25 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
              "32 25 0:40 / /mnt/nfs rw - nfs4 server:/x rw\n");
        sources.mountTable = (dir.path() + "/mountinfo").toStdString();
        sources.sysfs = sys.toStdString();
    }

    // The parent folder must exist already, since opening a file for writing does not create
    // directories; hence the mkpath calls first.
    static void write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
};

// A size measurement that the test ends by emitting its signals.
class QOvScriptedSizeJob : public QOvFolderSizeJob
{
public:
    QOvScriptedSizeJob(bool datastore, quint64 id) : datastore(datastore), itemId(id) {}
    // Only sets the flag: no signal is emitted and the job stays alive, so a test can check it
    // afterwards.
    void cancel() override { cancelled = true; }
    bool datastore;
    quint64 itemId;
    bool cancelled = false;
};

// Makes scripted measurements and remembers them in start order.
class QOvScriptedSizeFactory : public QOvFolderSizeTaskFactory
{
public:
    QOvFolderSizeJob* startDsSizeTask(quint64 id, const QString&, const QStringList& excluded,
                                      const QStringList& added) override
    {
        lastExcluded = excluded;
        lastAdded = added;
        jobs << new QOvScriptedSizeJob(true, id);
        return jobs.last();
    }
    // Leaves lastAdded as the latest datastore task set it.
    QOvFolderSizeJob* startFsSizeTask(quint64 id, const QString&, const QStringList& excluded) override
    {
        lastExcluded = excluded;
        jobs << new QOvScriptedSizeJob(false, id);
        return jobs.last();
    }
    // An entry turns null when its job is deleted but keeps its place, so indexes still follow the
    // start order.
    QList<QPointer<QOvScriptedSizeJob>> jobs;
    QStringList lastExcluded;
    QStringList lastAdded;
};

// The selection tree with the base class's check rules.
class QOvPlainSelectionTree : public QOvFolderSelectionTree
{
public:
    using QOvFolderSelectionTree::QOvFolderSelectionTree;
    ChangeList* createChangeList() override { return nullptr; }
};

// Counts the crawls a tree asked for and lets a test wait until every one
// has been answered (on the GUI thread, through the tree's own signal).
class QOvCrawlWaiter
{
public:
    // The spies count from here on, so create the waiter before the first crawl is asked for.
    explicit QOvCrawlWaiter(QOvFolderSelectionTree* tree)
        : m_asked(tree, &QOvFolderSelectionTree::sig_crawl), m_done(tree, &QOvFolderSelectionTree::sig_crawlerDone)
    {
    }

    // True once every crawl asked so far (and any it led to) is answered.
    bool settle(int timeoutMs = 10000)
    {
        // Both counts are read again each turn: if the answer to one crawl asks for two more, the
        // loop goes on until three are done. The timeout applies to each wait, not to the whole.
        while (m_done.count() < m_asked.count()) {
            if (!m_done.wait(timeoutMs))
                return false;
        }
        return true;
    }
    int crawls() const { return m_asked.count(); }

private:
    QSignalSpy m_asked;
    QSignalSpy m_done;
};

inline bool makeFolders(const QString& base, const QStringList& relative)
{
    // Missing parents are created too, and a folder that already exists counts as success.
    for (const QString& r : relative) {
        if (!QDir().mkpath(base + "/" + r))
            return false;
    }
    return true;
}

inline QStringList childNames(QTreeWidgetItem* item)
{
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i)
        names << item->child(i)->text(0);
    // Sorted so that comparisons do not depend on the order of the tree.
    names.sort();
    return names;
}

// Searches direct children only and returns the first match, or null.
inline QTreeWidgetItem* childNamed(QTreeWidgetItem* item, const QString& name)
{
    for (int i = 0; i < item->childCount(); ++i) {
        if (item->child(i)->text(0) == name)
            return item->child(i);
    }
    return nullptr;
}

// A list of rows with their editors, standing in for the manage list: it
// records what the editors ask of it.
#include <QListView>
#include <QStandardItemModel>

#include "QOvAddRootFolderDialog.h"
#include "QOvRootFolderEditor.h"
#include "QOvRootFolderHost.h"
#include "QOvRootFolderItem.h"

class QOvTestRootFolderList : public QOvRootFolderHost
{
public:
    QListView view;
    QStandardItemModel model;
    QOvRootFolderDelegate* delegate;
    QStringList calls;
    QStringList protectedFolders;
    ovplatform::DriveSources drives;
    bool monitored = false;

    // The view is declared before the delegate, so it is already built when its address is passed.
    QOvTestRootFolderList() : delegate(new QOvRootFolderDelegate(this, &view))
    {
        view.setModel(&model);
        view.setItemDelegate(delegate);
        view.resize(500, 400);
    }
    QOvRootFolderItem* add(QOvRootFolderItem* item)
    {
        // The row must be in the model first, as the item has no valid index before that. The
        // model then owns it.
        model.appendRow(item);
        view.openPersistentEditor(item->index());
        return item;
    }
    QOvRootFolderEditor* editor(QOvRootFolderItem* item)
    {
        // Null when the row has no open editor of this class.
        return qobject_cast<QOvRootFolderEditor*>(view.indexWidget(item->index()));
    }

    bool isAlreadyMonitored(const QString& path, const QString&, QOvRootFolderItem*, bool) override
    {
        calls << "isAlreadyMonitored " + path;
        return monitored;
    }
    void setCurrentItem(QOvRootFolderItem* item) override
    {
        calls << "setCurrentItem " + item->text();
        // Clears the mark on every other row, so at most one stays current.
        for (QOvRootFolderItem* row : rootFolderItems())
            row->setCurrent(row == item);
    }
    void queueSizeTasks(QOvRootFolderItem* item, bool skipDatastore) override
    {
        // The flag is logged as 1 or 0.
        calls << QStringLiteral("queueSizeTasks %1 %2").arg(item->text()).arg(skipDatastore);
    }
    // Records the dialog's change list as "kind path {exclusion:state ...}".
    void handleTreeChange(QOvAddRootFolderDialog* dialog) override
    {
        calls << "handleTreeChange";
        QOvFolderSelectionTree::ChangeList* list = dialog->changeList();
        // Each kind is drained before the next, so changes are grouped in the order 1, 0, 2.
        for (int kind : {1, 0, 2}) {
            QString path;
            QVariantMap exclusions;
            while (list->next(kind, path, exclusions)) {
                QStringList ex;
                // The map iterates by key, which keeps the text stable: kind 1, path /a with /a/x
                // at 2 and /a/y at 0 gives "1 /a {/a/x:2 /a/y:0}".
                for (auto it = exclusions.cbegin(); it != exclusions.cend(); ++it)
                    ex << QStringLiteral("%1:%2").arg(it.key()).arg(it.value().toInt());
                // Path and exclusions go in with one call, so a percent sign in the path is not
                // taken for a placeholder.
                changes << QStringLiteral("%1 %2 {%3}").arg(kind).arg(path, ex.join(' '));
            }
        }
    }
    QStringList changes;
    QList<QOvRootFolderItem*> rootFolderItems() override
    {
        QList<QOvRootFolderItem*> rows;
        for (int i = 0; i < model.rowCount(); ++i)
            rows << dynamic_cast<QOvRootFolderItem*>(model.item(i));
        return rows;
    }
    QStringList protectedPaths() override { return protectedFolders; }
    void updateRowGeometry() override { view.doItemsLayout(); }
    ovplatform::DriveSources driveSources() override { return drives; }
};
