#pragma once

#include <map>
#include <memory>

#include <QString>

class QColor;
class QOvStyleBorderElement;
class QOvStyleColorElement;
class QOvStyleElement;
class QOvStyleFontElement;
class QOvStyleMarginElement;
class QOvStylePaddingElement;
class QWidget;

// A widget's own little style sheet, built from typed elements and applied
// to it by object name. A value used on the stack; GUI thread.
class QOvStyleElementSet
{
public:
    QOvStyleElementSet();
    ~QOvStyleElementSet();
    QOvStyleElementSet(const QOvStyleElementSet&) = delete;
    QOvStyleElementSet& operator=(const QOvStyleElementSet&) = delete;

    void setColor(const QColor& color);
    void setBold();
    void setPadding(int pixels);
    // 4 pixels left and right.
    void setMargins();
    // No border on any side.
    void setBorderNone();
    QOvStyleBorderElement* borderElement();

    // The declarations of all elements: border, colour, font, margin, padding.
    QString text() const;
    // Sets "#name { text}" as the widget's style sheet; a widget without a
    // name gets one of its own first ("QOvStyleObject1", ...), so that the
    // sheet reaches it alone and not its children by class.
    void applyTo(QWidget* widget) const;
    // Sets "selector { text}" as the widget's style sheet.
    void applyTo(QWidget* widget, const QString& selector) const;

private:
    // Element kinds, in the order their texts are written.
    enum Kind { BorderKind = 0, ColorKind, FontKind, MarginKind, PaddingKind };

    QOvStyleColorElement* m_colorElement = nullptr;
    QOvStyleFontElement* m_fontElement = nullptr;
    QOvStylePaddingElement* m_paddingElement = nullptr;
    QOvStyleMarginElement* m_marginElement = nullptr;
    QOvStyleBorderElement* m_borderElement = nullptr;
    // The elements above, owned, by kind.
    std::map<int, std::unique_ptr<QOvStyleElement>> m_elements;
};
