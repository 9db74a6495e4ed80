// What the details model needs from the rest of the plug-in: the shell, the
// core's folder module, the SDK utility's views, paths, name checks and
// saves, and the folder tree's answers about folders and computers. The
// plug-in answers it through the Files manager (QOvFilesDetailsHost); a
// test answers it with the fake core. Not owned by the model; GUI thread.
#pragma once

#include <QString>

class QOvFilesMimeManager;
class QOvShellInterface;

namespace OV {
class OvDeletedFilesView;
class OvFilesView;
class OvFolderListener;
class OvFolderModule;
class OvRecord;
class OvSession;
} // namespace OV

class QOvFolderDetailsHost
{
public:
    virtual QOvShellInterface* shell() = 0;
    virtual OV::OvFolderModule* folderModule() = 0;
    virtual OV::OvSession* session() = 0;
    // A files view over the folder's direct children, refreshed; null when
    // none can be opened.
    virtual OV::OvFilesView* createFolderFilesView(OV::OvFolderListener* listener, const QString& folderId) = 0;
    // The folder's deleted items: all of them, or only enough to tell
    // whether there is any.
    virtual OV::OvDeletedFilesView* createDeletedFilesView(const QString& folderId, bool all,
                                                           OV::OvFolderListener* listener) = 0;
    // The record's local path on this computer; empty when it has none.
    virtual QString mappedFsPath(const QString& recordId) = 0;
    // The folder is the Deleted Files folder or lies under it.
    virtual bool isInDeletedFiles(const QString& folderId) = 0;
    // The folder's names from the top of the tree down, joined by "/";
    // empty when the tree does not hold it.
    virtual QString displayPathOf(const QString& folderId) = 0;
    // The computer's shown name; empty when unknown.
    virtual QString workspaceNameById(const QString& workspaceId) = 0;
    // The id of this computer's workspace; empty while it has none.
    virtual QString localWorkspaceId() = 0;
    // The repaired name (true) or the text telling why it is refused.
    virtual bool validateName(const QString& recordId, const QString& name, QString* repaired, QString* message) = 0;
    virtual bool saveRecord(OV::OvRecord* record) = 0;
    // Another program holds the local file open.
    virtual bool isFileLocked(const QString& localPath) = 0;
    // True with a message naming the file when another program holds a file
    // of the record's local copy open.
    virtual bool hasLockedLocalFiles(const QString& recordId, QString* message) = 0;
    // Where drops go and cut records are told; null where nothing takes
    // drops (the list then starts drags only).
    virtual QOvFilesMimeManager* mimeManager() { return nullptr; }

protected:
    ~QOvFolderDetailsHost() = default;
};
