// The details model over the fake core, for the details tests and the
// benchmark: a host answering from the fake folder module and the test's
// own tables, the scripted box seam, a hand-driven batching clock, and
// helpers that raise the core's callbacks through the views the model
// opened, the way the core does.
#pragma once

#include <memory>
#include <vector>

#include <QAbstractItemModelTester>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "OvFolderListener.h"
#include "OvFolderViews.h"
#include "QOvFakeCore.h"
#include "QOvFakeFolders.h"
#include "QOvFakeShell.h"
#include "QOvFolderDetailsHost.h"
#include "QOvFolderDetailsModel.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStrings.h"

// Answers the model's questions from plain fields that the test bed and the tests fill in. The
// three pointers are borrowed, and module and sessionObject have to be set before a view is asked
// for, since they are used unchecked.
class QOvDetailsTestHost : public QOvFolderDetailsHost
{
public:
    QOvShellInterface* shell() override { return shellInterface; }
    OV::OvFolderModule* folderModule() override { return module; }
    OV::OvSession* session() override { return sessionObject; }
    OV::OvFilesView* createFolderFilesView(OV::OvFolderListener* listener, const QString& folderId) override
    {
        // The view is opened on its folder and refreshed before it is handed back, so the caller
        // gets one already asked to list. The wide string is a temporary that lasts only to the
        // end of the openFolder statement.
        OV::OvFilesView* view = module->createFilesView(listener, sessionObject);
        view->openFolder(ovWString(folderId).c_str(), 1);
        view->refresh();
        return view;
    }
    OV::OvDeletedFilesView* createDeletedFilesView(const QString& folderId, bool all,
                                                   OV::OvFolderListener* listener) override
    {
        return module->createDeletedFilesView(listener, sessionObject, ovWString(folderId).c_str(), all);
    }
    // A key missing from one of these tables gives an empty string, so a test enters only the
    // paths and names it cares about.
    QString mappedFsPath(const QString& recordId) override { return localPaths.value(recordId); }
    bool isInDeletedFiles(const QString& folderId) override { return deletedFolders.contains(folderId); }
    QString displayPathOf(const QString& folderId) override { return displayPaths.value(folderId); }
    QString workspaceNameById(const QString& workspaceId) override { return computerNames.value(workspaceId); }
    QString localWorkspaceId() override { return localWorkspace; }
    bool validateName(const QString&, const QString& name, QString* repaired, QString* message) override
    {
        // A refusal text set by the test turns down every name and leaves repaired untouched; with
        // none set, every name is accepted and passed on unchanged.
        if (!refusal.isEmpty()) {
            *message = refusal;
            return false;
        }
        *repaired = name;
        return true;
    }
    bool saveRecord(OV::OvRecord* record) override { return sessionObject->saveRecord(record); }
    bool isFileLocked(const QString& localPath) override { return lockedPaths.contains(localPath); }
    bool hasLockedLocalFiles(const QString&, QString* message) override
    {
        *message = lockedMessage;
        // The message is written in either case, and its being non-empty is what says that files
        // are locked.
        return !lockedMessage.isEmpty();
    }

    QOvShellInterface* shellInterface = nullptr;
    QOvFakeFolderModule* module = nullptr;
    OV::OvSession* sessionObject = nullptr;
    QHash<QString, QString> localPaths;
    QSet<QString> deletedFolders;
    QHash<QString, QString> displayPaths;
    QHash<QString, QString> computerNames;
    QString localWorkspace;
    QString refusal;
    QSet<QString> lockedPaths;
    QString lockedMessage;
};

// What a file record says of itself.
struct QOvDetailsFileSpec {
    // Size, modified, localCopy, onServer and origin end up in the file's single version; the
    // other fields are set on the record itself.
    qint64 size = 100;
    qint64 modified = 1700000000;
    bool localCopy = true;
    bool onServer = true;
    bool overQuota = false;
    bool localReplica = false;
    bool hidden = false;
    bool photo = false;
    QString origin;
    qint64 deleted = 0;
};

// Wires the fakes, the host and the model together and drives them by hand. A test usually opens a
// folder, describes records, announces them as members and completes the listing; listed does all
// four. Announcements wait in the fake module until drain runs them, which the helpers do before
// they return.
class QOvDetailsTestBed
{
public:
    // The folder every test lists unless it opens another.
    static QString folderId() { return QStringLiteral("/f/docs"); }

    explicit QOvDetailsTestBed(int logLevel = 8)
    {
        // The host gets its pointers and the listed folder its record before the model is built on
        // the host, so questions asked during construction already have answers.
        shell.level = logLevel;
        host.shellInterface = &shell;
        host.module = &module;
        host.sessionObject = &session;
        host.displayPaths.insert(folderId(), QStringLiteral("Laptop/Documents"));
        module.addFolder(ovWString(folderId()), L"Documents");
        model = std::make_unique<QOvFolderDetailsModel>(&host);
        // The clock reads the field now, which stands still until tickAt moves it, so batching
        // does not depend on real time. The lambda holds this, one reason why the bed must not be
        // copied.
        model->setBatchClock([this] { return now; });
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    ~QOvDetailsTestBed()
    {
        // The tester goes before the model it watches, and both go while the host, module and
        // session still exist. Spelled out here, the order does not hang on how the fields are
        // declared.
        tester.reset();
        model.reset();
    }
    QOvDetailsTestBed(const QOvDetailsTestBed&) = delete;
    QOvDetailsTestBed& operator=(const QOvDetailsTestBed&) = delete;

    // Records.
    QOvFakeRecord& file(const QString& id, const QString& name, const QOvDetailsFileSpec& spec = {})
    {
        const std::wstring path = ovWString(id);
        // A known id is rewritten in place, not added again, so a test can call this a second time
        // with a new spec and then announce it with update.
        QOvFakeRecord* record = module.record(path);
        if (!record)
            record = &module.addFile(path, ovWString(name));
        record->displayName = ovWString(name);
        record->overQuota = spec.overQuota;
        record->localReplica = spec.localReplica;
        record->hidden = spec.hidden;
        record->photo = spec.photo;
        record->dateDeleted = spec.deleted;
        // Clearing first keeps the record at exactly one version; without it a second call for the
        // same id would add another.
        record->versions.clear();
        QOvFakeVersion version;
        version.key = L"v1";
        version.totalSize = spec.size;
        version.lastModified = spec.modified;
        version.localCopy = spec.localCopy;
        version.presentOnServer = spec.onServer;
        version.originWorkspace = ovWString(spec.origin);
        record->versions.push_back(version);
        return *record;
    }
    QOvFakeRecord& folder(const QString& id, const QString& name)
    {
        const std::wstring path = ovWString(id);
        QOvFakeRecord* record = module.record(path);
        if (!record)
            record = &module.addFolder(path, ovWString(name));
        // A folder that already exists only gets the new name; its other fields stay as they were.
        record->displayName = ovWString(name);
        return *record;
    }
    // Files named "<prefix><i>.txt" with ids "<folder>/<prefix><i>".
    QStringList files(const QString& prefix, int count)
    {
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            // Ids lie under folderId() even when another folder is open. With the prefix "file"
            // and a count of 2 they are /f/docs/file0 and /f/docs/file1, named file0.txt and
            // file1.txt.
            const QString id = folderId() + QLatin1Char('/') + prefix + QString::number(i);
            file(id, prefix + QString::number(i) + QStringLiteral(".txt"));
            ids.append(id);
        }
        return ids;
    }

    // The current folder, opened the way the tree does.
    void open(const QString& id = folderId()) { model->setCurrentItem(id, QOvSdkTypedRecord::OvFolder); }
    // Callbacks of the files view, run at once.
    void add(const QStringList& ids) { member(ids, OV::OvFolderListener::MEMBER_ADDED); }
    void remove(const QStringList& ids) { member(ids, OV::OvFolderListener::MEMBER_REMOVED); }
    void update(const QString& id)
    {
        // Only announces the change; the record has to be altered beforehand, by file for example.
        module.announceFile(model->filesView(), ovWString(id), OV::OvFolderListener::UPDATED);
        module.drain();
    }
    void complete(OV::OvView* view = nullptr)
    {
        // Without a view given, the one the model uses for its current item at this moment is
        // completed, so open has to come first.
        module.announceComplete(view ? view : mainView());
        module.drain();
    }
    // A folder listed with its files, ready.
    QStringList listed(int count)
    {
        // Opening comes first because add takes both the files view and the parent id from the
        // model's current folder. The records are made before their membership is announced, and
        // completion closes the listing.
        open();
        const QStringList ids = files(QStringLiteral("file"), count);
        add(ids);
        complete();
        return ids;
    }
    OV::OvView* mainView() const
    {
        // A computer (OvNone) lists its folders through the root folders view, other types through
        // the files view. The casts give both branches the common base type that the conditional
        // needs.
        return model->currentType() == QOvSdkTypedRecord::OvNone ? static_cast<OV::OvView*>(model->rootFoldersView())
                                                                  : static_cast<OV::OvView*>(model->filesView());
    }
    // One tick of the batching timer at the time given.
    void tickAt(qint64 ms)
    {
        // The time is moved before the tick, so a clock reading made during the tick sees the new
        // value.
        now = ms;
        model->batchTick();
    }

    // A cell's value.
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return model->data(model->index(row, column), role);
    }
    QVariant cellOf(const QString& id, int column, int role = Qt::DisplayRole) const
    {
        // The row is looked up on each call, so the cell is still the right one after rows have
        // moved.
        const QModelIndex at = model->rowIndexById(id);
        return model->data(at.sibling(at.row(), column), role);
    }
    // Column 0 in the model's own row order, before any sorting that a proxy or view would add.
    QStringList names() const
    {
        QStringList shown;
        for (int r = 0; r < model->rowCount(); ++r)
            shown.append(cell(r, 0).toString());
        return shown;
    }

    // Declared first because the module and the session take its address in their initializers;
    // fields are built in declaration order and destroyed in reverse.
    QOvFakeCallLog log;
    QOvFakeShell shell;
    QOvFakeFolderModule module{&log};
    QOvFakeSession session{&log, L"user", L"User", 1};
    QOvDetailsTestHost host;
    QOvScriptedBoxSeam boxes;
    std::unique_ptr<QOvFolderDetailsModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    qint64 now = 0;

private:
    void member(const QStringList& ids, int change)
    {
        // All changes are queued before the single drain, so several ids reach the model in one
        // run, in the order given. The parent is the folder current at the time of the call.
        for (const QString& id : ids)
            module.announceMembership(model->filesView(), ovWString(model->currentId()), ovWString(id), change);
        module.drain();
    }
};
