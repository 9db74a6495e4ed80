/*
 * Edits a name in place in a small text box. The editor is filled with the current text, its stem
 * selected; Return or slot_commitAndCloseEditor commits and closes it, upon which setModelData
 * writes the text to the model and announces the change.
 */
#include "QOvStringDelegate.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextEdit>

QOvStringDelegate::QOvStringDelegate(QObject* parent) : QItemDelegate(parent)
{
}

QWidget* QOvStringDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QTextEdit(parent);
    editor->setLineWidth(1);
    editor->setFrameStyle(QFrame::Box | QFrame::Plain);
    editor->setObjectName(QStringLiteral("RenameEditBox"));
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A pasted formatted text must not become part of a name.
    editor->setAcceptRichText(false);
    editor->setMaximumHeight(30);
    // Lets eventFilter see Return before the text box does, which would otherwise start a new
    // line.
    editor->installEventFilter(const_cast<QOvStringDelegate*>(this));
    return editor;
}

int QOvStringDelegate::preselectedLength(const QString& text)
{
    const int lastDot = text.lastIndexOf(QLatin1Char('.'));
    // "report.tar.gz" selects 10 characters, "report.tar". A leading dot is no extension:
    // ".profile" is selected whole, as is a name without a dot.
    return lastDot > 0 ? lastDot : text.size();
}

void QOvStringDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* textEdit = qobject_cast<QTextEdit*>(editor);
    if (!textEdit) {
        QItemDelegate::setEditorData(editor, index);
        return;
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    textEdit->setPlainText(text);
    QTextCursor cursor = textEdit->textCursor();
    cursor.setPosition(0);
    // The anchor stays at 0, so the stem is selected and typing replaces it while the extension is
    // kept.
    cursor.setPosition(preselectedLength(text), QTextCursor::KeepAnchor);
    textEdit->setTextCursor(cursor);
}

void QOvStringDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* textEdit = qobject_cast<QTextEdit*>(editor);
    if (!textEdit) {
        QItemDelegate::setModelData(editor, model, index);
        return;
    }
    model->setData(index, textEdit->toPlainText(), Qt::EditRole);
    // Sent after setData, so a receiver reads the model's state after the write. The result of
    // setData is not looked at: the signal goes out even if the model refused the text.
    emit const_cast<QOvStringDelegate*>(this)->sig_textChanged(index);
}

bool QOvStringDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only the main Return key commits: the keypad's Enter reaches the
        // editor as Enter, never as Return, and so does nothing special.
        if (key->key() == Qt::Key_Return) {
            if (auto* editor = qobject_cast<QWidget*>(object)) {
                // The commit comes first, while the editor still holds the text; returning true
                // keeps the key from the text box.
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                return true;
            }
        }
    }
    return QItemDelegate::eventFilter(object, event);
}

void QOvStringDelegate::slot_commitAndCloseEditor()
{
    // The editor is the signal's sender, so a direct call, which has no sender, does nothing.
    auto* editor = qobject_cast<QWidget*>(sender());
    if (!editor)
        return;
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}
