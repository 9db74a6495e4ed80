#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

class QFrame;
class QListWidget;
class QListWidgetItem;
class QOvOrphanageListener;
class QPushButton;

namespace OV {
class OvFolderModule;
class OvOrphanageView;
class OvSession;
} // namespace OV

// "Reclaim Storage": asks the core for the records that use the user's
// storage while nothing shows them any more (orphans), lists them, and
// moves the selected ones into the Deepstore folder or into Deleted Files.
// Searching first, then the list; without orphans it closes and says so.
// GUI thread; run modally.
class QOvOrphanageDialog : public QDialog
{
    Q_OBJECT
public:
    enum RecordType { OrphanFile = 1, OrphanFolder = 2 };

    // The view is opened once the dialog is on screen, on the folder
    // module with the session (either may be null: nothing is found then).
    QOvOrphanageDialog(QWidget* parent, OV::OvFolderModule* folderModule, OV::OvSession* session);
    // Removes the view, also when it was never opened.
    ~QOvOrphanageDialog() override;

    // Runs the dialog modally: the Files command "Reclaim Storage".
    static int run(QWidget* parent, OV::OvFolderModule* folderModule, OV::OvSession* session);

    QListWidget* listWidget() const { return m_list; }
    QPushButton* deepstoreButton() const { return m_deepstoreButton; }
    QPushButton* deletedFilesButton() const { return m_deletedButton; }
    bool isSearching() const { return m_searching; }

signals:
    void sig_selectionEmpty(bool bEmpty);

private slots:
    void slot_openQuery();
    void slot_recChanged(QString path, QString displayName, int type, int change, OV::OvOrphanageView* pView);
    void slot_updatesComplete(OV::OvOrphanageView* pView);
    void slot_listSelectionChanged();
    void slot_moveToArchiveClicked();
    void slot_moveToDeletedClicked();

protected:
    void done(int result) override;

private:
    class MoveDelegate;
    void showFrame(QFrame* frame);
    void showSearching();
    void showResults();
    void moveSelected(MoveDelegate& delegate);
    bool isOurView(OV::OvOrphanageView* view) const;

    OV::OvFolderModule* m_folderModule;
    OV::OvSession* m_session;
    QFrame* m_searchingFrame;
    QFrame* m_resultsFrame;
    QHash<QString, QListWidgetItem*> m_itemsByPath;
    QListWidget* m_list;
    QPushButton* m_deepstoreButton;
    QPushButton* m_deletedButton;
    QOvOrphanageListener* m_listener;
    OV::OvOrphanageView* m_view = nullptr;
    bool m_searching = true;
    // Set once the dialog ended: late answers of the core change nothing.
    bool m_ended = false;
};
