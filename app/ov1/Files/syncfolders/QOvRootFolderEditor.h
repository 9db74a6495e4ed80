#pragma once

#include <functional>

#include <QItemDelegate>
#include <QLabel>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QOvRootFolderEditor;
class QOvRootFolderHost;
class QOvRootFolderItem;
class QOvStyleElementSet;
class QVBoxLayout;

// A label that elides its text in the middle when it is too narrow, the
// full text then in its tool tip.
class QOvRootFolderElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit QOvRootFolderElidedLabel(QWidget* parent = nullptr);
    QString fullText() const { return m_fullText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void setText(QString strText);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_fullText;
};

// One computer that holds the folder: its picture, name and local path.
class QOvRootFolderWorkspaceLabel : public QWidget
{
public:
    explicit QOvRootFolderWorkspaceLabel(QWidget* parent = nullptr);
    ~QOvRootFolderWorkspaceLabel() override;
    void setEntry(const QVariantList& entry);
    void setPathText(const QString& path);
    QString name() const { return m_name->text(); }
    QString pathText() const { return m_path->fullText(); }

private:
    QLabel* m_icon;
    QLabel* m_name;
    QOvRootFolderElidedLabel* m_path;
    QOvStyleElementSet* m_style;
    int m_iconIndex = -1;
};

// The computers that hold the folder, this one first (when it does).
class QOvRootFolderWorkspaceList : public QWidget
{
public:
    explicit QOvRootFolderWorkspaceList(QWidget* parent = nullptr);
    void setMappings(const QVariantMap& mappings);
    void setThisComputer(const QVariantList& entry);
    void setThisComputerShown(bool shown);
    void setThisComputerPath(const QString& path);
    int computerCount() const { return m_others.size() + (m_includesThisComputer ? 1 : 0); }
    // The other computers' names, in workspace-id order.
    QStringList otherNames() const;
    QOvRootFolderWorkspaceLabel* thisComputerLabel() const { return m_thisComputer; }

private:
    QVBoxLayout* m_layout;
    QOvRootFolderWorkspaceLabel* m_thisComputer;
    QMap<QString, QOvRootFolderWorkspaceLabel*> m_others;
    QSet<QString> m_thisComputerIds;
    bool m_includesThisComputer = false;
};

// Each row's permanent editor: the folder's name and size, and on the
// current (expanded) row its path, the computers that hold it and the
// row's links. Changes go back to the row through the delegate's
// commitData, each as bits of commitMask.
class QOvRootFolderEditor : public QWidget
{
    Q_OBJECT

public:
    enum Element {
        Title,
        Size,
        Path,
        ReplicateLink,
        WillReplicate,
        BeingReplicated,
        StopReplicatingLink,
        StopBackupLink,
        DontBackUpLink,
        ChangeFolderLink,
        ExcludeSubfoldersLink,
        ElementCount
    };

    // Asks for a folder, as QFileDialog::getExistingDirectory does; tests
    // put their own answer in its place.
    using DirectoryChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;
    static void setDirectoryChooser(DirectoryChooser chooser);

    QOvRootFolderEditor(QItemDelegate* delegate, QOvRootFolderHost* host, QWidget* parent);
    ~QOvRootFolderEditor() override;

    void setEditorData(const QModelIndex& index);
    void setModelData(QAbstractItemModel* model, const QModelIndex& index);
    QSize editorSize() const;

    QWidget* element(Element e) const { return m_elements[e]; }
    QOvRootFolderWorkspaceList* workspaceList() const { return m_workspaces; }
    // The caption slot_changeFolder shows over the folder chooser.
    QString mergeCaption() const;

signals:
    void sig_geometryUpdated();

public slots:
    void slot_changeFolder();
    void slot_startFullSync();
    void slot_stopSync();
    void slot_chooseExclusions();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void commit();
    void updateTitle();
    void updateDetails();
    QLabel* linkLabel(const QString& text, void (QOvRootFolderEditor::*slot)());

    QItemDelegate* m_delegate;
    QOvRootFolderHost* m_host;
    QOvRootFolderItem* m_item = nullptr;
    QVariantMap m_exclusions;
    int m_checkState = 0;
    QString m_name;
    QString m_path;
    bool m_local = false;
    bool m_defaultKind = false;
    bool m_isNew = false;
    bool m_touched = false;
    bool m_current = false;
    bool m_filtered = false;
    int m_commitMask = 0;
    QOvRootFolderWorkspaceList* m_workspaces;
    QWidget* m_elements[ElementCount];
    QOvStyleElementSet* m_style;
};

// Opens a QOvRootFolderEditor on each row; the editors draw the rows.
class QOvRootFolderDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    QOvRootFolderDelegate(QOvRootFolderHost* host, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // Commits the editor's changes (the protected commitData signal).
    void commitEditor(QWidget* editor) { emit commitData(editor); }

private:
    QOvRootFolderHost* m_host;
};
