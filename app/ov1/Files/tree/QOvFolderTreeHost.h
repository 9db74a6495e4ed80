// What the folder tree needs from the rest of the plug-in: the shell, the
// core's folder module and session, and the local-path and naming services
// of the plug-in's SDK utility. The Files manager answers it for the
// plug-in; a test answers it with the fake core. Not owned by the tree; GUI
// thread.
#pragma once

#include <QString>

class QOvFilesMimeManager;
class QOvShellInterface;

namespace OV {
class OvFolderModule;
class OvSession;
} // namespace OV

class QOvFolderTreeHost
{
public:
    virtual QOvShellInterface* shell() = 0;
    virtual OV::OvFolderModule* folderModule() = 0;
    virtual OV::OvSession* session() = 0;
    // The record's local path on this computer; empty when it has none.
    virtual QString mappedFsPath(const QString& recordId) = 0;
    // The spelling on disk of a local path; false (canonical untouched) when
    // none can be formed.
    virtual bool canonicalFileName(const QString& path, QString* canonical) = 0;
    // The repaired name (true) or the text telling why it is refused.
    virtual bool validateName(const QString& recordId, const QString& name, QString* repaired, QString* message) = 0;
    // True with a message naming the file when another program holds a file
    // of the record's local copy open.
    virtual bool hasLockedLocalFiles(const QString& recordId, QString* message) = 0;
    // Where drops on the tree go; null where the tree takes none.
    virtual QOvFilesMimeManager* mimeManager() { return nullptr; }
    // The user agrees to move the selected items into Deleted Files.
    virtual bool confirmMoveToDeletedFiles() { return true; }

protected:
    ~QOvFolderTreeHost() = default;
};
