// The Files module over the fake core with its task manager, for the
// clipboard and drag-and-drop tests: drops land in a recorder instead of
// the task manager, boxes are scripted, and Deleted Files can be set up as
// the tree shows it.
#pragma once

#include <functional>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "../tasks/QOvTasksTestBed.h"
#include "OvFolderListener.h"
#include "OvFolderViews.h"
#include "QOvFilesMimeData.h"
#include "QOvFilesMimeManager.h"
#include "QOvFolderTreeManager.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvTreeListing.h"

// Every drop's work as one line: "<copy|move> <ids> from <source> to
// <target>: <task name>" or "import <paths> to <target>: <task name>".
class QOvRecordingDropStarter : public QOvFilesDropStarter
{
public:
    void copyFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                   const QString& targetFolderId, const QString& taskName) override
    {
        calls << QStringLiteral("copy %1 from %2 to %3: %4").arg(ids(records), sourceFolderId, targetFolderId, taskName);
    }
    void moveFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                   const QString& targetFolderId, const QString& taskName) override
    {
        calls << QStringLiteral("move %1 from %2 to %3: %4").arg(ids(records), sourceFolderId, targetFolderId, taskName);
    }
    void importFiles(const QStringList& localPaths, const QString& targetFolderId, const QString& taskName,
                     bool move) override
    {
        calls << QStringLiteral("import %1 to %2%3: %4")
                     .arg(localPaths.join(QLatin1Char('|')), targetFolderId,
                          move ? QStringLiteral(" moving") : QString(), taskName);
    }

    QStringList calls;

private:
    static QString ids(const QList<QOvSdkTypedRecord>& records)
    {
        QStringList list;
        for (const QOvSdkTypedRecord& record : records)
            list << record.id;
        return list.join(QLatin1Char(','));
    }
};

struct QOvMimeTestBed : QOvTasksTestBed {
    QOvScriptedBoxSeam boxes;
    QOvRecordingDropStarter starter;
    // The shell's data directory (copies for other programs go there) and
    // the core's cache.
    QTemporaryDir disk;

    QOvMimeTestBed()
    {
        shell.dataDir = disk.filePath(QStringLiteral("data"));
        QDir().mkpath(disk.filePath(QStringLiteral("cache")));
        mime()->setDropStarter(&starter);
    }
    // Data on the clipboard points at the Files manager: it goes first.
    ~QOvMimeTestBed() { QGuiApplication::clipboard()->clear(); }

    QOvFilesMimeManager* mime() { return manager()->mimeManager(); }

    // Deleted Files ("/f/bin") with the folder "/f/bin/old" in it, as the
    // recycle-bin computer's views announce them to the tree.
    void deletedFiles()
    {
        QOvFakeRecord& computer = folders().addWorkspace(L"/ws/bin", L"Recycle");
        computer.recycleBin = true;
        folders().announceWorkspace(workspacesView(), L"/ws/bin", OV::OvFolderListener::ADDED);
        folders().drain();
        QOvFolderTreeManager* tree = manager()->treeManager();
        OV::OvView* view = static_cast<OV::OvView*>(tree->recycleBinView());
        QOvFakeRecord& bin = folders().addFolder(L"/f/bin", L"Deleted Files");
        bin.folderType = 1;
        bin.root = true;
        folders().announceFolder(view, L"/f/bin", OV::OvFolderListener::ADDED);
        folders().addFolder(L"/f/bin/old", L"Old Drafts");
        bin.members.push_back(L"/f/bin/old");
        folders().announceFolder(view, L"/f/bin/old", OV::OvFolderListener::ADDED);
        folders().announceMembership(view, L"/f/bin", L"/f/bin/old", OV::OvFolderListener::MEMBER_ADDED);
        folders().drain();
    }

    // This computer with its sync folder "/f/docs" holding the folders
    // "/f/docs/a" and "/f/docs/b".
    void syncFolder()
    {
        QOvFakeRecord& computer = folders().addWorkspace(L"/ws/here", L"Here", true);
        computer.members.push_back(L"/f/docs");
        QOvFakeRecord& root = folders().addFolder(L"/f/docs", L"Docs");
        root.root = true;
        root.mappings.emplace_back(L"/ws/here", L"/home/u/Docs");
        folders().announceWorkspace(workspacesView(), L"/ws/here", OV::OvFolderListener::ADDED);
        folders().drain();
        OV::OvView* view = manager()->treeManager()->foldersView();
        folders().announceFolder(view, L"/f/docs", OV::OvFolderListener::ADDED);
        for (const std::wstring& child : {std::wstring(L"/f/docs/a"), std::wstring(L"/f/docs/b")}) {
            folders().addFolder(child, child.substr(8));
            root.members.push_back(child);
            folders().announceFolder(view, child, OV::OvFolderListener::ADDED);
            folders().announceMembership(view, L"/f/docs", child, OV::OvFolderListener::MEMBER_ADDED);
        }
        folders().drain();
    }

    // A file whose latest version has a local copy in the cache under the
    // key, holding the text (none for an empty key).
    QOvFakeRecord& file(const std::wstring& id, const std::wstring& name, const QString& cacheKey,
                        const std::wstring& parent = {})
    {
        QOvFakeRecord& record = folders().addFile(id, name, parent);
        QOvFakeVersion version;
        version.key = L"v1";
        version.totalSize = 10;
        if (!cacheKey.isEmpty()) {
            version.localCopy = true;
            version.cachePath = ovWString(cached(cacheKey, QStringLiteral("content of ") + cacheKey));
        }
        record.versions.push_back(version);
        return record;
    }
    // A file in the cache; its path.
    QString cached(const QString& key, const QString& text)
    {
        const QString path = disk.filePath(QStringLiteral("cache/") + key);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(text.toUtf8());
        return path;
    }
    // The URLs for a reader: a copy made for other programs as "copy:"
    // with its name and content, a folder made for them as "tree:" with
    // its name and, sorted, each folder ("name/") and file ("name=content")
    // below it by relative path; any other path as it is.
    QStringList described(const QList<QUrl>& urls)
    {
        const QString root = QOvFilesMimeData::stagingRoot(manager()) + QLatin1Char('/');
        QStringList lines;
        for (const QUrl& url : urls) {
            const QString path = url.toLocalFile();
            if (!path.startsWith(root)) {
                lines << path;
                continue;
            }
            if (QFileInfo(path).isDir()) {
                const QStringList entries = qovTreeListing(path, [](const QString& member) {
                    QFile in(member);
                    in.open(QIODevice::ReadOnly);
                    return QString::fromUtf8(in.readAll());
                });
                lines << QStringLiteral("tree:%1{%2}").arg(path.section(QLatin1Char('/'), -1),
                                                          entries.join(QLatin1Char(',')));
                continue;
            }
            QFile in(path);
            in.open(QIODevice::ReadOnly);
            lines << QStringLiteral("copy:%1=%2").arg(path.section(QLatin1Char('/'), -1),
                                                     QString::fromUtf8(in.readAll()));
        }
        return lines;
    }

    // Runs step from the event loop every few milliseconds until it returns
    // true, while the code under test waits in a loop of its own.
    void whileWaiting(std::function<bool()> step)
    {
        auto* timer = new QTimer(&m_timers);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
            if (step())
                timer->stop();
        });
        timer->start(5);
    }

    // The newest view a task made, once its policy exists; null before.
    OV::OvView* newestTaskView()
    {
        const auto views = folders().liveViews();
        if (taskViews() <= 0 || lastPolicy.load() == nullptr)
            return nullptr;
        return views.back();
    }

private:
    QObject m_timers;
};

inline QOvSdkRecordParentPair mimePair(int type, const QString& id, const QString& parentId, bool deleted = false)
{
    return QOvSdkRecordParentPair(QOvSdkTypedRecord(type, id, deleted),
                                  QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, parentId));
}
