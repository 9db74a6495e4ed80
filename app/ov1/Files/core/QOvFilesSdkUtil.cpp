/*
 * Wraps the core's views, records and path services for the rest of the plug-in. Modules and the
 * session are fetched from the SDK manager at each call, so a missing one gives null, false or an
 * empty string instead of a stale pointer. Lookups return objects the caller owns, and internal
 * uses hold them in unique_ptr; strings allocated by the core go through QOvNewString. The only
 * state kept between calls is the recycle bin's id, plus the tree lookup and the shown-names
 * function that others set.
 */
#include "QOvFilesSdkUtil.h"

#include <memory>

#include <QDir>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvExportedFolder.h"
#include "OvExportedWorkspace.h"
#include "OvFileModule.h"
#include "OvFolderModule.h"
#include "OvFolderUtil.h"
#include "OvFolderViews.h"
#include "OvFsSyncModule.h"
#include "OvSession.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"

namespace {

// The core's checks a new name gets: blanks, characters, device names,
// length below the parent, names and extensions never synced.
constexpr unsigned kAllNameChecks = 255;
// Separate bits, so one name can report several problems at once. The six add up to 0x3f (63), and
// kAllNameChecks has all of them set.
constexpr unsigned kNameBlanks = 0x1;
constexpr unsigned kNameCharacters = 0x2;
constexpr unsigned kNameDevice = 0x4;
constexpr unsigned kNameLength = 0x8;
constexpr unsigned kNameExcluded = 0x10;
constexpr unsigned kNameExtension = 0x20;
// A tree deeper than this is taken for a loop.
constexpr int kMaxTreeDepth = 256;

} // namespace

QOvFilesSdkUtil::QOvFilesSdkUtil(QOvFilesManager* filesManager, QOvFilesSdkManager* sdkManager)
    : m_filesManager(filesManager), m_sdkManager(sdkManager)
{
}

void QOvFilesSdkUtil::log(int level, const QString& text) const
{
    QOvShellInterface* shell = m_filesManager ? m_filesManager->shell() : nullptr;
    // Higher numbers are more detailed: with a shell level of 5, failures logged at 5 appear and
    // the messages at 6 are skipped.
    if (shell && shell->logLevel() >= level)
        shell->log(level, text);
}

QString QOvFilesSdkUtil::displayNameOf(OV::OvRecord* record)
{
    return record ? ovQString(record->getDisplayName()) : QString();
}

void QOvFilesSdkUtil::setDisplayName(const QString& name, OV::OvRecord* record)
{
    if (record)
        record->setDisplayName(ovWString(name).c_str());
}

bool QOvFilesSdkUtil::saveRecord(OV::OvRecord* record)
{
    // The session is looked up for each save, so a record is saved through whichever one is
    // current at that moment.
    OV::OvSession* session = m_sdkManager->session();
    return session && record && session->saveRecord(record);
}

OV::OvFileGroup* QOvFilesSdkUtil::fileGroupInView(const QString& id, OV::OvFilesView* view)
{
    if (id.isEmpty() || !view)
        return nullptr;
    return view->getFileGroup(ovWString(id).c_str());
}

OV::OvFolder* QOvFilesSdkUtil::findInView(const QString& id, OV::OvView* view)
{
    if (id.isEmpty() || !view)
        return nullptr;
    const std::wstring path = ovWString(id);
    // The folder is fetched through whichever of the two view kinds this really is; any other kind
    // of view gives null.
    if (auto* folders = dynamic_cast<OV::OvFoldersView*>(view))
        return folders->getFolder(path.c_str());
    if (auto* files = dynamic_cast<OV::OvFilesView*>(view))
        return files->getFolder(path.c_str());
    return nullptr;
}

QString QOvFilesSdkUtil::typedRecordDisplayName(const QOvSdkTypedRecord& record, OV::OvView* view)
{
    std::unique_ptr<OV::OvRecord> found;
    // A file needs a files view: with another kind the cast gives null, the lookup then finds
    // nothing and the name comes out empty. The record is owned by found and outlives the reading
    // of its name.
    if (record.type == QOvSdkTypedRecord::OvFileGroup)
        found.reset(fileGroupInView(record.id, dynamic_cast<OV::OvFilesView*>(view)));
    else if (record.type == QOvSdkTypedRecord::OvFolder)
        found.reset(findInView(record.id, view));
    return displayNameOf(found.get());
}

QString QOvFilesSdkUtil::fileExtension(const QString& fileName)
{
    // The last dot counts: "a.tar.gz" gives "gz", and ".profile" gives "profile".
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    return fileName.mid(dot + 1);
}

QString QOvFilesSdkUtil::recycleBinFolderId()
{
    // Only a non-empty id ends the asking. A call made before the folder module exists returns an
    // empty string and the next call tries again.
    if (m_recycleBinId.isEmpty() && m_sdkManager->folderModule())
        m_recycleBinId = QOvNewString(m_sdkManager->folderModule()->getRecycleBinFolderId()).toQString();
    return m_recycleBinId;
}

bool QOvFilesSdkUtil::isInside(const QString& path, const QString& ancestor)
{
    if (path.isEmpty() || ancestor.isEmpty())
        return false;
    // Local paths here use "/" whatever QDir::separator says elsewhere.
    return isPathWithin(QDir::fromNativeSeparators(path), QDir::fromNativeSeparators(ancestor));
}

bool QOvFilesSdkUtil::isUnder(const QString& ancestorId, const QString& itemId) const
{
    if (!m_treeLookup || ancestorId.isEmpty() || itemId.isEmpty())
        return false;
    QString ancestorPath;
    QString itemPath;
    QString parentId;
    // The second lookup also fills parentId with the item's parent, which is where the walk below
    // starts.
    if (!m_treeLookup->lookupFolder(ancestorId, &ancestorPath, nullptr) ||
        !m_treeLookup->lookupFolder(itemId, &itemPath, &parentId))
        return false;
    // Paths decide only when both folders have one. If either is not synced here, the ids are
    // followed upwards instead.
    if (!ancestorPath.isEmpty() && !itemPath.isEmpty())
        return isInside(itemPath, ancestorPath);
    // For an item C in B in A, asked about A, the loop compares C, then B, then A and returns
    // true. Passing the top makes current empty and ends it with false. At most 256 ids are
    // compared, the item's own included, so a cycle among the parents cannot hang it.
    QString current = itemId;
    for (int depth = 0; depth < kMaxTreeDepth && !current.isEmpty(); ++depth) {
        if (current == ancestorId)
            return true;
        current = parentId;
        // A parent the tree does not hold breaks the chain, so the answer is false even if the
        // ancestor lies further up.
        if (!current.isEmpty() && !m_treeLookup->lookupFolder(current, nullptr, &parentId))
            return false;
    }
    return false;
}

OV::OvFilesView* QOvFilesSdkUtil::createFilesView(OV::OvSession* session, OV::OvFolderListener* listener)
{
    OV::OvFolderModule* folders = m_sdkManager->folderModule();
    if (!folders)
        return nullptr;
    // A null session means the shell's current one, which may itself be null while nobody is
    // signed in.
    return folders->createFilesView(listener, session ? session : m_sdkManager->session());
}

OV::OvFilesView* QOvFilesSdkUtil::createFolderFilesView(OV::OvFolderListener* listener, const QString& folderId,
                                                        OV::OvSession* session)
{
    OV::OvFilesView* view = createFilesView(session, listener);
    if (view) {
        // The 1 limits the view to the folder's direct children; addRecordsToView passes 2 to
        // reach all descendants.
        view->openFolder(ovWString(folderId).c_str(), 1);
        view->refresh();
    }
    return view;
}

void QOvFilesSdkUtil::addRecordsToView(OV::OvFilesView* view, const QList<QOvSdkTypedRecord>& records,
                                       bool* openedFolder)
{
    // Reset before the view is checked, so the caller reads false and not an old value even when
    // the view is null.
    if (openedFolder)
        *openedFolder = false;
    if (!view)
        return;
    for (const QOvSdkTypedRecord& record : records) {
        const std::wstring id = ovWString(record.id);
        if (record.type == QOvSdkTypedRecord::OvFileGroup) {
            view->addObject(id.c_str());
        } else if (record.type == QOvSdkTypedRecord::OvFolder) {
            // The pointer does two jobs: passing one selects the deep opening (2) as well as
            // asking for the answer. A file and a folder given with the flag lead to addObject,
            // then openFolder with 2, and the flag ends up true.
            view->openFolder(id.c_str(), openedFolder ? 2 : 0);
            if (openedFolder)
                *openedFolder = true;
        }
    }
}

void QOvFilesSdkUtil::createDeepstoreFoldersView(OV::OvFolderListener* listener, OV::OvFoldersView*& view)
{
    // Cleared first, so that the caller sees null and not its old pointer when there is no folder
    // module.
    view = nullptr;
    OV::OvFolderModule* folders = m_sdkManager->folderModule();
    if (!folders)
        return;
    // Holds the core's id string for the length of the call below and frees it on return.
    QOvNewString deepstore(folders->getDeepstoreDsId());
    folders->createFoldersView(deepstore.get(), listener, m_sdkManager->session(), view);
}

OV::OvDeletedFilesView* QOvFilesSdkUtil::createDeletedFilesView(const QString& path, bool all,
                                                                OV::OvFolderListener* listener)
{
    OV::OvFolderModule* folders = m_sdkManager->folderModule();
    if (!folders)
        return nullptr;
    return folders->createDeletedFilesView(listener, m_sdkManager->session(), ovWString(path).c_str(), all);
}

QString QOvFilesSdkUtil::mappedFsPath(const QString& id)
{
    OV::OvFsSyncModule* fsSync = m_sdkManager->fsSyncModule();
    if (!fsSync || id.isEmpty())
        return QString();
    // The core's string is copied into a QString before the temporary that owns it goes away. A
    // null result gives an empty path, which callers read as not synced.
    return QOvNewString(fsSync->getMappedFsPath(ovWString(id).c_str())).toQString();
}

QString QOvFilesSdkUtil::tempMonitoredPath(const QString& id)
{
    OV::OvFsSyncModule* fsSync = m_sdkManager->fsSyncModule();
    if (!fsSync || id.isEmpty())
        return QString();
    return QOvNewString(fsSync->deriveTempMonitoredPath(ovWString(id).c_str())).toQString();
}

QString QOvFilesSdkUtil::tempMonitoredArea()
{
    OV::OvFsSyncModule* fsSync = m_sdkManager->fsSyncModule();
    return fsSync ? QOvNewString(fsSync->getTempMonitoredArea()).toQString() : QString();
}

bool QOvFilesSdkUtil::canonicalFileName(const QString& path, QString* canonical)
{
    QOvNewString found(OV::OvFolderUtil::getCanonicalFilename(ovWString(path).c_str()));
    // Null is the core's way of saying it found no canonical name; the caller's string is then
    // left as it was.
    if (found.isNull())
        return false;
    if (canonical)
        *canonical = found.toQString();
    return true;
}

bool QOvFilesSdkUtil::setMonitoredTemp(const QString& id, OV::OvFilesView* view, bool value)
{
    // True from this method means the file was found in the view and the flag was handed to
    // save().
    std::unique_ptr<OV::OvFileGroup> file(fileGroupInView(id, view));
    if (!file)
        return false;
    file->setMonitoredTemp(value);
    file->save();
    return true;
}

QString QOvFilesSdkUtil::localPathForFile(const QString& id, OV::OvFilesView* view)
{
    if (id.isEmpty())
        return QString();
    // Declared ahead of the view's pointer and kept to the end of the method, because a view
    // opened here refers to this listener until it is removed.
    std::unique_ptr<QOvFolderListener> ownListener;
    OV::OvFilesView* ownView = nullptr;
    if (!view) {
        ownListener = std::make_unique<QOvFolderListener>();
        ownView = createFilesView(nullptr, ownListener.get());
        if (!ownView)
            return QString();
        ownView->addObject(ovWString(id).c_str());
        view = ownView;
    }
    QString path;
    std::unique_ptr<OV::OvFileGroup> file(fileGroupInView(id, view));
    if (file) {
        std::unique_ptr<OV::OvFileInfo> version(file->getLatestFileInfo());
        // Both conditions are needed: the latest version must exist and its content must be on
        // this computer. Otherwise the path stays empty.
        if (version && version->hasLocalCopy()) {
            path = mappedFsPath(id);
            // The synced file comes first; the cached copy is used only when the file has no
            // mapped path or there is no fs-sync module.
            if (path.isEmpty())
                path = QOvNewString(version->getCachePath()).toQString();
        }
    }
    // The record came from the view, so it is released before the view is removed. Only a view
    // opened here is removed; one passed in stays with the caller.
    file.reset();
    if (ownView && m_sdkManager->folderModule())
        m_sdkManager->folderModule()->removeFilesView(ownView);
    return path;
}

OV::OvFolder* QOvFilesSdkUtil::createFolder(OV::OvFilesView* view, OV::OvFolder* parent, const QString& name,
                                            bool bundle, OV::OvSession* session)
{
    if (!view || !parent)
        return nullptr;
    OV::OvFolder* folder = view->newFolder();
    if (!folder)
        return nullptr;
    if (bundle)
        folder->setBundle(true);
    setDisplayName(name, folder);
    // The folder is placed under its parent before the save, so that name, bundle flag and
    // position are stored together in one step.
    parent->moveFolder(folder, nullptr);
    // Records normally go through the shell's session; a caller working with a session of its own
    // must have the folder saved there.
    const bool saved = session ? session->saveRecord(folder) : saveRecord(folder);
    if (!saved) {
        log(5, QStringLiteral("Failed saving new folder \"%1\" under %2").arg(name, ovQString(parent->getPath())));
        delete folder;
        return nullptr;
    }
    log(6, QStringLiteral("Created new %1 %2 \"%3\" under %4")
               .arg(bundle ? QStringLiteral("bundle") : QStringLiteral("folder"), ovQString(folder->getPath()), name,
                    ovQString(parent->getPath())));
    return folder;
}

QString QOvFilesSdkUtil::newFolderName(const QStringList& existingNames)
{
    QString candidate = tr("New Folder");
    // Each pass tries the next number until one is free. With "new folder" and "New Folder (2)"
    // present, the plain name fails despite its case, then 2 fails, and 3 gives "New Folder (3)".
    // The list is finite, so a free number is always reached.
    for (int number = 2; existingNames.contains(candidate, Qt::CaseInsensitive); ++number)
        candidate = tr("New Folder (%1)").arg(number);
    return candidate;
}

QString QOvFilesSdkUtil::newFolderName() const
{
    // The function may not have been set; calling an empty std::function would throw, so an empty
    // list stands in for it.
    return newFolderName(m_shownNames ? m_shownNames() : QStringList());
}

int QOvFilesSdkUtil::addRootFolder(OV::OvFolder* folder, OV::OvWorkspace* workspace, const QString& localPath)
{
    if (!folder || !workspace)
        return -1;
    // The core is given the path in the platform's own separators, while the rest of the class
    // works with "/".
    const QString nativePath = QDir::toNativeSeparators(localPath);
    const int status = workspace->addRootFolder(folder, ovWString(nativePath).c_str());
    if (status != 0) {
        // One pass, so that a "%1" in a name is never taken for a place.
        log(5, QStringLiteral("Failed adding root folder \"%1\" (%2) to workspace %3 at path \"%4\" with status %5")
                   .arg(displayNameOf(folder), ovQString(folder->getPath()), ovQString(workspace->getPath()),
                        nativePath, QString::number(status)));
    } else {
        log(6, QStringLiteral("Linking out root folder \"%1\" (%2) to workspace %3 at path \"%4\"")
                   .arg(displayNameOf(folder), ovQString(folder->getPath()), ovQString(workspace->getPath()),
                        nativePath));
    }
    return status;
}

OV::OvFileGroup* QOvFilesSdkUtil::replicateFile(OV::OvFileGroup* file, OV::OvFolder* folder, bool option)
{
    OV::OvFileModule* files = m_sdkManager->fileModule();
    // All three are needed before anything is logged, since the message below reads both records.
    if (!files || !file || !folder)
        return nullptr;
    log(6, QStringLiteral("Replicating file \"%1\" (%2) under \"%3\" (%4)")
               .arg(displayNameOf(file), ovQString(file->getPath()), displayNameOf(folder),
                    ovQString(folder->getPath())));
    return files->replicateFileGroup(file, folder, option);
}

bool QOvFilesSdkUtil::validateName(const QString& itemId, const QString& name, QString* newName, QString* message)
{
    OV::OvFolderModule* folders = m_sdkManager->folderModule();
    OV::OvFolderUtil* util = folders ? folders->getFolderUtil() : nullptr;
    // Without the folder module's utility no check is possible: the result is false, and both
    // newName and message keep their old values.
    if (!util)
        return false;
    QString basePath = mappedFsPath(itemId);
    if (!basePath.isEmpty()) {
        // The item's own folder: its path less its last component.
        const int separator = basePath.lastIndexOf(QLatin1Char('/'));
        // The separator is kept: "/s/docs/a.txt" has its last one at index 7, so the first 8
        // characters, "/s/docs/", remain. An item with no mapped path leaves the base empty.
        basePath = separator < 0 ? QString() : basePath.left(separator + 1);
    }
    unsigned problems = 0;
    QOvNewString repaired(
        util->repairFilename(ovWString(name).c_str(), ovWString(basePath).c_str(), kAllNameChecks, problems));
    // A non-null string means the name is usable, perhaps in repaired form, so callers must go on
    // with newName and not with what was typed.
    if (!repaired.isNull()) {
        if (newName)
            *newName = repaired.toQString();
        return true;
    }
    QString text;
    // Only the first match in this order is reported. Problems of 0x3 (blanks and characters) give
    // the character message, since that bit is tested earlier. If none of the bits is set, the
    // message is empty.
    if (problems & kNameCharacters) {
        text = tr("The name cannot contain any of the following characters: %1")
                   .arg(QOvNewString(util->getInvalidFileNameChars()).toQString());
    } else if (problems & kNameDevice) {
        text = tr("'%1' is a reserved name.").arg(name);
    } else if (problems & kNameLength) {
        text = tr("The parent folder's path length is too long.");
    } else if (problems & kNameBlanks) {
        // The blanks bit covers two cases, told apart by whether the typed name is empty.
        text = name.isEmpty() ? tr("The name cannot be empty.") : tr("The name is reserved for the system.");
    } else if (problems & kNameExcluded) {
        text = tr("'%1' is a reserved name.").arg(name);
    } else if (problems & kNameExtension) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        // The dot stays in the message, unlike in fileExtension: "a.xyz" is shown as ".xyz". A
        // name without a dot is shown whole.
        text = tr("'%1' files are not supported yet.").arg(dot < 0 ? name : name.mid(dot));
    }
    if (message)
        *message = text;
    return false;
}
