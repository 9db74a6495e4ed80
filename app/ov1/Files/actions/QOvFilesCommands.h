#pragma once

#include <functional>

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "QOvSdkTypedRecord.h"

class QOvFilesManager;
class QOvFolderSelectionManager;
struct QOvFilesActionState;
class QWidget;

namespace OV {
class OvView;
}

// What each Files action does once triggered: the bodies behind the action
// manager's slots, which makes one of these and forwards to it. Commands
// work on what the selection manager reads from the tree and the list at
// the moment they run, and show their boxes over the main window.
// GUI thread only.
class QOvFilesCommands : public QObject
{
    Q_OBJECT
public:
    QOvFilesCommands(QOvFilesManager* filesManager, QWidget* mainWindow, QObject* parent);
    ~QOvFilesCommands() override;

    void newFolder();
    void importFiles();
    void importFolder();
    void manageSyncFolders();
    void download();
    void exportTargets();
    void emptyDeletedFiles();
    void rename();
    void clearSelection();
    void deleteTargets(bool permanently);
    void restore();
    void showInFileManager();
    void versions();
    void transferStatus();
    void showAudit();
    void renameComputer();
    void reclaimStorage();
    void onlineHelp();
    void sendLog();
    // Rows 29 to 32 of the action table: the four information dialogs.
    void showInformation(int row);
    void upOneFolder();
    void sendFiles();
    // The web pages that take no extras.
    void openWebPage(const QString& pageKey);
    void viewOnline();
    void photoGallery();
    // An empty id means the current item.
    void shareFolder(const QString& id);
    void shareAlbum(const QString& id);
    void editShareOptions(const QString& id);
    void cutOrCopy(bool cut);
    void paste(bool fromDetails);
    void showAboutDialog();
    // The setup wizard's pages to look at (preview mode), beside the main
    // window.
    void testSetupWizardVisuals();

    // A folder the user chose and this process can write to; empty when
    // the user cancelled or the folder refused a test write (after a box).
    QString chooseWritableFolder(const QString& prompt);
    // Asks before the targets go into 'Deleted Files' (the tree asks it
    // before it accepts a drop there); true to go ahead.
    bool confirmMoveToDeletedFiles();
    // A text field that holds the focus loses it, so an open in-place
    // editor commits before a command reads the selection.
    static void clearTextFocus();

    // The text after an id's last "/", the whole id when it has none or
    // only a leading one: what the web pages take as an item's id.
    static QString lastIdPart(const QString& id);

    // The targets of a command under the focus the state read: the list's
    // selection when it has the focus, else the tree's current folder, else
    // none; view gets the core view they are listed in.
    QList<QOvSdkRecordParentPair> targets(const QOvFilesActionState& state, OV::OvView** view) const;

    // The deletion box's texts, worked out apart from the box so that each
    // case can be checked.
    struct DeleteConfirmation {
        QString title;
        QString text;
        QString buttonText;
    };
    DeleteConfirmation deleteConfirmation(const QList<QOvSdkRecordParentPair>& targets, OV::OvView* view,
                                          bool permanently) const;
    // The export folder prompt for the targets.
    QString exportPrompt(const QList<QOvSdkRecordParentPair>& targets, OV::OvView* view) const;

    // Stand-ins for the file dialogs (QFileDialog::getExistingDirectory and
    // getOpenFileNames), which tests replace; an empty function puts the
    // dialog back.
    using DirectoryChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;
    using FilesChooser = std::function<QStringList(QWidget* parent, const QString& caption, const QString& start)>;
    static void setDirectoryChooser(DirectoryChooser chooser);
    static void setFilesChooser(FilesChooser chooser);

private:
    // The focus as the command found it, read before a text field lets go
    // of it (an in-place editor's focus is the list's), and the text focus
    // cleared.
    QOvFilesActionState beginCommand() const;
    QOvFolderSelectionManager* selection() const;
    void deletePairs(const QList<QOvSdkRecordParentPair>& pairs, OV::OvView* view, bool permanently);
    bool confirmDeletion(const QList<QOvSdkRecordParentPair>& pairs, OV::OvView* view, bool permanently);
    void openSeededPage(const QString& pageKey, const QMap<QString, QString>& parameters);
    void shareWithId(const QString& pageKey, const QString& id);
    void importInto(bool folder);
    bool logs(int level) const;
    void logLine(int level, const QString& text) const;

    QOvFilesManager* m_filesManager;
    QPointer<QWidget> m_mainWindow;
    // Where the last folder dialog ended, so the next one opens there.
    QString m_lastFolder;
};
