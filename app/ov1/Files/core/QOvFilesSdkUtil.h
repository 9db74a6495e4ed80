#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "QOvSdkTypedRecord.h"

class QOvFilesManager;
class QOvFilesSdkManager;

namespace OV {
class OvDeletedFilesView;
class OvFileGroup;
class OvFilesView;
class OvFolder;
class OvFolderListener;
class OvFoldersView;
class OvRecord;
class OvSession;
class OvView;
class OvWorkspace;
} // namespace OV

// What the utility asks of the folder tree: for a folder's id, its synced
// local path on this computer (empty when none) and its parent's id (empty
// at the top); false when the tree does not hold the id.
class QOvFilesTreeLookup
{
public:
    virtual ~QOvFilesTreeLookup() = default;
    // False when the tree holds no such folder; either out-pointer may be
    // null (not wanted).
    virtual bool lookupFolder(const QString& id, QString* syncedPath, QString* parentId) = 0;
};

// The plug-in's one service in front of the core: it opens views, finds and
// names records in them, makes folders, checks names and finds local paths.
// Every core object and string it obtains and does not return it frees
// before it returns. GUI thread only.
class QOvFilesSdkUtil : public QObject
{
    Q_OBJECT
public:
    QOvFilesSdkUtil(QOvFilesManager* filesManager, QOvFilesSdkManager* sdkManager);
    QOvFilesSdkManager* sdkManager() const { return m_sdkManager; }

    // Names and lookups.
    static QString displayNameOf(OV::OvRecord* record);
    static void setDisplayName(const QString& name, OV::OvRecord* record);
    // The session's save; false without a session.
    bool saveRecord(OV::OvRecord* record);
    // New objects the caller deletes; null for an empty id or nothing found.
    static OV::OvFileGroup* fileGroupInView(const QString& id, OV::OvFilesView* view);
    static OV::OvFolder* findInView(const QString& id, OV::OvView* view);
    // The display name of a file (in a files view) or folder, empty else.
    static QString typedRecordDisplayName(const QOvSdkTypedRecord& record, OV::OvView* view);
    // The text after the last "."; a null string without one.
    static QString fileExtension(const QString& fileName);
    // Asked of the core once, then kept.
    QString recycleBinFolderId();

    // Paths: whether path is ancestor or lies below it, comparing whole
    // components ("/s/foo" is not inside "/s/foobar").
    static bool isInside(const QString& path, const QString& ancestor);
    // Both folders are in the tree and item is ancestor or lies inside it:
    // by synced path when both have one, else by the tree's parents (at
    // most 256 levels up).
    bool isUnder(const QString& ancestorId, const QString& itemId) const;
    void setTreeLookup(QOvFilesTreeLookup* lookup) { m_treeLookup = lookup; }

    // Views, through the folder module with the shell's session unless one
    // is given.
    OV::OvFilesView* createFilesView(OV::OvSession* session, OV::OvFolderListener* listener);
    // Opened on the folder's direct children and refreshed.
    OV::OvFilesView* createFolderFilesView(OV::OvFolderListener* listener, const QString& folderId,
                                           OV::OvSession* session = nullptr);
    // Files added, folders opened (all descendants when the caller asks for
    // the flag, which then tells whether a folder was among them).
    static void addRecordsToView(OV::OvFilesView* view, const QList<QOvSdkTypedRecord>& records,
                                 bool* openedFolder = nullptr);
    void createDeepstoreFoldersView(OV::OvFolderListener* listener, OV::OvFoldersView*& view);
    OV::OvDeletedFilesView* createDeletedFilesView(const QString& path, bool all, OV::OvFolderListener* listener);

    // The local file system, through the fs-sync module.
    QString mappedFsPath(const QString& id);
    QString tempMonitoredPath(const QString& id);
    // The folder every monitored temporary copy lies below; empty while
    // the fs-sync module is not ready.
    QString tempMonitoredArea();
    static bool canonicalFileName(const QString& path, QString* canonical);
    bool setMonitoredTemp(const QString& id, OV::OvFilesView* view, bool value);
    // The file's local copy when its latest version has one: the synced
    // file, else the cached one; empty otherwise. Looked up in the view
    // (a view of its own when none is given); never downloads. Any thread
    // that drains the view's session.
    QString localPathForFile(const QString& id, OV::OvFilesView* view);

    // Changing records.
    // A new folder of that name in the parent, saved through session (the
    // shell's when null); the caller deletes it. Null when it could not be
    // made or its save was refused, so no caller takes an unsaved folder
    // for one made.
    OV::OvFolder* createFolder(OV::OvFilesView* view, OV::OvFolder* parent, const QString& name, bool bundle,
                               OV::OvSession* session = nullptr);
    // "New Folder", else "New Folder (2)", "(3)" ... : the first not among
    // the names (compared as the engine does, ignoring case).
    static QString newFolderName(const QStringList& existingNames);
    // The same against the names the current folder shows, when something
    // tells them (setShownNames); "New Folder" else.
    QString newFolderName() const;
    void setShownNames(std::function<QStringList()> shownNames) { m_shownNames = std::move(shownNames); }
    // The workspace's status: 0 when the folder is now synced at the path,
    // else the core's refusal (-1 without a folder or workspace).
    int addRootFolder(OV::OvFolder* folder, OV::OvWorkspace* workspace, const QString& localPath);
    OV::OvFileGroup* replicateFile(OV::OvFileGroup* file, OV::OvFolder* folder, bool option);
    // The core's repair of a new name for the item: true with the name to
    // use, else false with the message for the first problem found.
    bool validateName(const QString& itemId, const QString& name, QString* newName, QString* message);

private:
    void log(int level, const QString& text) const;

    QOvFilesManager* m_filesManager;
    QOvFilesSdkManager* m_sdkManager;
    QString m_recycleBinId;
    QOvFilesTreeLookup* m_treeLookup = nullptr;
    std::function<QStringList()> m_shownNames;
};
