#pragma once

#include <QLabel>

// A word-wrapping label whose size hint is the natural one-line size of its
// rich text, so that layouts give it room for its whole text before they
// wrap it.
class QOvWordWrapLabel : public QLabel
{
    Q_OBJECT
public:
    explicit QOvWordWrapLabel(QWidget* parent);

    QSize sizeHint() const override;

    // The one-line size of a text of runs and simple elements: each run is
    // laid out in the default font, and a bold element ("b", or "font" with
    // "bold" in its attributes) is widened by its non-blank characters + 1.
    static QSize measureRichText(QString text);
};
