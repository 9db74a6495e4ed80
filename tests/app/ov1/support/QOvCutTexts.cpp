#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextDocument>

#include "QOvCutTexts.h"

namespace {

const QChar kEllipsis(0x2026);

QString whoIs(const QWidget* widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// One line's text against its room; what is listed when it does not fit.
void checkFits(QStringList& cut, const QString& who, const QString& text, const QFontMetrics& metrics, int room)
{
    if (text.isEmpty() || text.contains(kEllipsis))
        return;
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    if (widest > room)
        cut << QStringLiteral("%1: %2 (%3 > %4)").arg(who, text).arg(widest).arg(room);
}

void checkView(QStringList& cut, QAbstractItemView* view)
{
    auto* tree = qobject_cast<QHeaderView*>(view) ? nullptr : view;
    QAbstractItemModel* model = view->model();
    if (!tree || !model)
        return;
    // The style's text margin on each side of a cell.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QRect shown = view->viewport()->rect();
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            const QRect cell = view->visualRect(index);
            if (!cell.isValid() || !shown.intersects(cell))
                continue;
            const QString text = index.data(Qt::DisplayRole).toString();
            // The first column also holds the row's icon and indentation:
            // only the others have their whole cell for the text.
            if (column == 0)
                continue;
            checkFits(cut, whoIs(view) + QStringLiteral("[%1,%2]").arg(row).arg(column), text,
                      QFontMetrics(view->font()), cell.width() - 2 * margin);
        }
    }
}

} // namespace

QStringList ov1CutTexts(QWidget* root)
{
    QStringList cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible())
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->wordWrap() || label->text().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
                continue;
            QString text = label->text();
            if (label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
                QTextDocument document;
                document.setHtml(text);
                text = document.toPlainText();
            }
            text.remove(QLatin1Char('&'));
            checkFits(cut, whoIs(label), text, label->fontMetrics(), label->contentsRect().width());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            QString text = button->text();
            text.remove(QLatin1Char('&'));
            // A button's own frame and, for a check box or radio button, its
            // indicator take room: the button's hint is what its text needs.
            if (!text.isEmpty() && button->width() < button->sizeHint().width() && !text.contains(kEllipsis))
                cut << QStringLiteral("%1: %2 (%3 > %4)")
                           .arg(whoIs(button), text)
                           .arg(button->sizeHint().width())
                           .arg(button->width());
        } else if (auto* header = qobject_cast<QHeaderView*>(widget)) {
            QAbstractItemModel* model = header->model();
            for (int section = 0; model && section < header->count(); ++section) {
                if (header->isSectionHidden(section) || header->sectionSize(section) == 0)
                    continue;
                const int needed = header->sectionSizeHint(section);
                // A stretched last section may be cut by the window: that
                // is the view's width, not the column's.
                const QString title = model->headerData(section, header->orientation()).toString().trimmed();
                if (needed > header->sectionSize(section) && section != header->count() - 1)
                    cut << QStringLiteral("%1: header %2 (%3 > %4)")
                               .arg(whoIs(header), title)
                               .arg(needed)
                               .arg(header->sectionSize(section));
            }
        } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            checkView(cut, view);
        }
    }
    return cut;
}
