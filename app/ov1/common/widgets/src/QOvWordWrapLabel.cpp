/*
 * A wrapping label whose size hint is the width of its text on a single line, so a layout can
 * offer the room for the whole sentence. The width comes from a small recursive walk over the tags
 * rather than from a rendered document.
 */
#include "QOvWordWrapLabel.h"

#include <algorithm>

#include <QFont>
#include <QTextLayout>

QOvWordWrapLabel::QOvWordWrapLabel(QWidget* parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

QSize QOvWordWrapLabel::sizeHint() const
{
    QString shown = text();
    // The measuring code decodes no entities, so "&nbsp;" would otherwise count as six characters.
    shown.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return measureRichText(shown);
}

QSize QOvWordWrapLabel::measureRichText(QString text)
{
    QSize size(0, 0);
    int i = 0;
    while (i < text.size()) {
        // A "<" that is never closed is measured as ordinary text.
        const int close = text.at(i) == QLatin1Char('<') ? text.indexOf(QLatin1Char('>'), i) : -1;
        if (close >= 0) {
            const QString tag = text.mid(i + 1, close - i - 1);
            const int blank = tag.indexOf(QLatin1Char(' '));
            const QString name = blank < 0 ? tag : tag.left(blank);
            const QString attributes = blank < 0 ? QString() : tag.mid(blank + 1);
            text.remove(i, close - i + 1);
            int end = text.size();
            if (i < text.size() && text.at(i) != QLatin1Char('/')) {
                // The element's content runs to its closing tag, or to the end of the text if
                // there is none. The closing tag is later met as a tag of its own, and what
                // follows it is measured by the next recursion.
                const int found = text.indexOf(QStringLiteral("</%1>").arg(name), i, Qt::CaseInsensitive);
                if (found >= 0)
                    end = found;
            }
            const QString inner = text.mid(i, end - i);
            QSize part = measureRichText(inner);
            if (name.compare(QLatin1String("b"), Qt::CaseInsensitive) == 0
                || (name.compare(QLatin1String("font"), Qt::CaseInsensitive) == 0
                    && attributes.contains(QLatin1String("bold")))) {
                // Runs are measured in the regular font, so bold adds a pixel per non-blank
                // character and one more: "ab c" adds 4.
                const int blanks = inner.count(QLatin1Char(' '));
                part.rwidth() += inner.size() - blanks + 1;
            }
            size.rwidth() += part.width();
            size.setHeight(std::max(size.height(), part.height()));
            i = end;
            continue;
        }
        int next = text.indexOf(QLatin1Char('<'), i + 1);
        if (next < 0)
            next = text.size();
        QTextLayout layout(text.mid(i, next - i), QFont());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // A very wide line keeps the run from wrapping, so its natural width is the full width.
        if (line.isValid())
            line.setLineWidth(1e6);
        layout.endLayout();
        const QSize run = line.isValid() ? line.naturalTextRect().size().toSize() : QSize();
        size.rwidth() += run.width();
        size.setHeight(std::max(size.height(), run.height()));
        i = next;
    }
    return size;
}
