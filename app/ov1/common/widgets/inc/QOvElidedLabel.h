#pragma once

#include <QFrame>
#include <QString>

// A one-line label that elides its text to the width it is given (at the
// left by default, so that the end of a path stays in view).
class QOvElidedLabel : public QFrame
{
public:
    explicit QOvElidedLabel(QWidget* parent);

    void setText(const QString& text);
    QString text() const { return m_fullText; }
    // What is shown: the text, elided when it does not fit.
    QString shownText() const { return m_shownText; }
    void setElideMode(Qt::TextElideMode mode);

    QSize sizeHint() const override;

protected:
    void updateElidedText();
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_fullText;
    QString m_shownText;
    Qt::TextElideMode m_elideMode = Qt::ElideLeft;
};
