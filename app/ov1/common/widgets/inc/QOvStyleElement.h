#pragma once

#include <memory>

#include <QColor>
#include <QString>

// Typed pieces of a widget's style sheet, so that widgets never write
// style-sheet text by hand. Each element gives its declarations ("color:
// #ff0000; "); QOvStyleElementSet puts them together and applies them.

// Sides, by index: 0 all, 1 left, 2 top, 3 right, 4 bottom; as mask bits
// 0x1 all, 0x2 left, 0x4 top, 0x8 right, 0x10 bottom.
enum QOvStyleSideMask { QOvSideAll = 0x1, QOvSideLeft = 0x2, QOvSideTop = 0x4, QOvSideRight = 0x8, QOvSideBottom = 0x10 };
// Border styles; 0 is "not set".
enum QOvBorderStyle {
    QOvBorderNone = 1,
    QOvBorderSolid,
    QOvBorderDouble,
    QOvBorderGroove,
    QOvBorderDotted,
    QOvBorderDashed,
    QOvBorderInset,
    QOvBorderOutset,
    QOvBorderRidge,
};

class QOvStyleElement
{
public:
    // A value that is not set.
    static constexpr int kUnset = -999;
    static constexpr int kSideCount = 5;

    virtual ~QOvStyleElement();
    virtual QString text() const = 0;

protected:
    // "name" for side 0, else "name-left" and so on.
    static QString sidePropertyName(const QString& name, int side);
};

class QOvStyleColorElement : public QOvStyleElement
{
public:
    void setColor(const QColor& color);
    QString text() const override;

private:
    std::unique_ptr<QColor> m_color;
};

class QOvStyleFontElement : public QOvStyleElement
{
public:
    void setBold(bool bold) { m_bold = bold; }
    QString text() const override;

private:
    bool m_bold = false;
};

class QOvMultiSideElement : public QOvStyleElement
{
};

// Pixel values per side (padding, margin).
class QOvStyleSpacingElement : public QOvMultiSideElement
{
public:
    void setSides(int sideMask, int pixels);
    QString text() const override;
    virtual QString propertyName() const = 0;

private:
    int m_values[kSideCount] = {kUnset, kUnset, kUnset, kUnset, kUnset};
};

class QOvStylePaddingElement : public QOvStyleSpacingElement
{
public:
    QString propertyName() const override;
};

class QOvStyleMarginElement : public QOvStyleSpacingElement
{
public:
    QString propertyName() const override;
};

class QOvStyleBorderElement : public QOvMultiSideElement
{
public:
    QOvStyleBorderElement();
    ~QOvStyleBorderElement() override;

    void setRadius(int pixels) { m_radius = pixels; }
    // Replaces the border of every side the mask selects: width 0,
    // the style and a copy of the colour (none when null).
    void setBorder(int sideMask, int style, const QColor* color);
    QString text() const override;

private:
    struct Side {
        int width = kUnset;
        int style = 0;
        std::unique_ptr<QColor> color;
    };
    int m_radius = kUnset;
    std::unique_ptr<Side> m_sides[kSideCount];
};
