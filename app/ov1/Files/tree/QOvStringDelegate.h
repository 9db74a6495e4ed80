// The in-place rename editor of the folder tree and the details list: a
// one-line text editor that pre-selects the name without its extension and
// commits on the main Return key. Owned by the view it serves; GUI thread.
#pragma once

#include <QItemDelegate>
#include <QModelIndex>

class QAbstractItemModel;
class QEvent;
class QObject;
class QStyleOptionViewItem;
class QWidget;

class QOvStringDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit QOvStringDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    // How many leading characters of text the editor pre-selects: up to the
    // last '.' when one follows the first character ("a.b.txt" -> "a.b"),
    // else all of it (".profile", "notes").
    static int preselectedLength(const QString& text);

signals:
    void sig_textChanged(QModelIndex index);

public slots:
    void slot_commitAndCloseEditor();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};
