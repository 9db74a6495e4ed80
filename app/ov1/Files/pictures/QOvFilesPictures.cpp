// Draws the Files plug-in's pictures at build time: every picture is made
// here from shapes, so the plug-in ships no image it did not draw itself.
// Writes the PNG files under the output folder and a resource list
// (files_pictures.qrc) naming each as ":/images/...", which the build
// compiles into the plug-in. The set "shell" holds the program's own
// pictures instead (its icons, the splash picture and the flip-book
// buttons it registers for every window).
//
// Usage: ov1_files_pictures <output folder> [files|shell]
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QTextStream>

namespace {

// One picture to make: its place, its size in pixels and the code that draws it. That code runs
// later, in main's loop, after the functions that filled the list have returned, so whatever it
// captures must be copied into it and not referred to.
struct Picture {
    QString name; // resource path below ":/images/"
    int width;
    int height;
    // The box it gets is the whole image, starting at 0, 0. The image begins transparent, so what
    // is not painted stays see-through.
    std::function<void(QPainter&, const QRectF&)> draw;
    // Drawn in colour, then turned to greys (the black-and-white set).
    bool grey = false;
};

QColor shade(const QColor& colour, int factor)
{
    // Factors are percent around 100: 125 multiplies the colour's value by 1.25 and 100 leaves it
    // as it is. Below 100 the figure is mirrored, because darker() darkens for numbers above 100:
    // 55 becomes darker(145), which divides the value by 1.45 and leaves about 69 percent of it,
    // not 55.
    return factor >= 100 ? colour.lighter(factor) : colour.darker(200 - factor);
}

// A manila folder filling the box; open shows the front flap tilted.
void drawFolder(QPainter& p, const QRectF& box, const QColor& colour, bool open)
{
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal x = box.left();
    const qreal y = box.top();
    // One pen outlines the back and the front. Its one pixel is centred on the path, hence the
    // half-pixel insets: a line at x + 0.5 covers x to x + 1 and is not cut off at the image's
    // edge.
    p.setPen(QPen(shade(colour, 55), 1.0));
    // The back with its tab.
    QPainterPath back;
    // In a 16 pixel box the tab's top lies at 3.5 and slopes down between x 6.1 and 7.4 to a
    // shoulder at 5.4. The front is painted afterwards and covers the lower part, so the tab and a
    // narrow strip stay in view.
    back.moveTo(x + 0.5, y + h * 0.22);
    back.lineTo(x + w * 0.38, y + h * 0.22);
    back.lineTo(x + w * 0.46, y + h * 0.34);
    back.lineTo(x + w - 0.5, y + h * 0.34);
    back.lineTo(x + w - 0.5, y + h - 0.5);
    back.lineTo(x + 0.5, y + h - 0.5);
    back.closeSubpath();
    p.setBrush(shade(colour, 80));
    p.drawPath(back);
    QLinearGradient front(box.topLeft(), box.bottomLeft());
    front.setColorAt(0.0, shade(colour, 125));
    front.setColorAt(1.0, colour);
    p.setBrush(front);
    if (open) {
        // The flap leans by 0.18 of the width: at 16 pixels its upper edge runs from 2.9 to 15.5
        // and its lower one from 0.5 to 13.1, so the back shows in a wedge at the upper left and
        // at the lower right.
        QPolygonF flap;
        flap << QPointF(x + w * 0.18, y + h * 0.46) << QPointF(x + w - 0.5, y + h * 0.46)
             << QPointF(x + w * 0.82, y + h - 0.5) << QPointF(x + 0.5, y + h - 0.5);
        p.drawPolygon(flap);
    } else {
        p.drawRect(QRectF(x + 0.5, y + h * 0.42, w - 1.0, h * 0.58 - 1.0));
    }
}

// Two small heads in front of a folder: a folder others can see.
void drawSharedMark(QPainter& p, const QRectF& box)
{
    // At 16 pixels the radius is 2.24 and the centres lie near x 8.8 and 12.9, closer than two
    // radii, so the heads overlap. The right one is drawn second and stands in front. Call this
    // after drawFolder, or the folder hides both.
    const qreal r = box.width() * 0.14;
    p.setPen(QPen(QColor(20, 60, 120), 0.8));
    p.setBrush(QColor(70, 130, 210));
    p.drawEllipse(QPointF(box.right() - r * 3.2, box.bottom() - r * 2.2), r, r);
    p.setBrush(QColor(110, 170, 240));
    p.drawEllipse(QPointF(box.right() - r * 1.4, box.bottom() - r * 1.6), r, r);
}

void drawBin(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    p.setPen(QPen(QColor(60, 70, 80), 1.2));
    QLinearGradient body(box.topLeft(), box.topRight());
    body.setColorAt(0.0, QColor(170, 185, 200));
    body.setColorAt(1.0, QColor(110, 125, 140));
    p.setBrush(body);
    QPolygonF can;
    // The can narrows downwards, from 0.6 of the width at the rim to 0.44 at the foot.
    can << QPointF(box.left() + w * 0.2, box.top() + h * 0.25) << QPointF(box.left() + w * 0.8, box.top() + h * 0.25)
        << QPointF(box.left() + w * 0.72, box.bottom() - 1) << QPointF(box.left() + w * 0.28, box.bottom() - 1);
    p.drawPolygon(can);
    p.drawRect(QRectF(box.left() + w * 0.12, box.top() + h * 0.13, w * 0.76, h * 0.1));
    for (int i = 1; i <= 2; ++i) {
        // The two ribs land at 0.4 and 0.6 of the width, evenly about the middle.
        const qreal lx = box.left() + w * (0.3 + 0.2 * i) - w * 0.1;
        p.drawLine(QPointF(lx, box.top() + h * 0.35), QPointF(lx, box.bottom() - h * 0.12));
    }
}

void drawVault(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    p.setPen(QPen(QColor(40, 40, 60), 1.2));
    p.setBrush(QColor(90, 100, 150));
    p.drawRoundedRect(box.adjusted(2, 3, -2, -2), 3, 3);
    p.setBrush(QColor(200, 205, 230));
    // Dial and spokes share this centre, half a pixel below the box's, because the door's insets
    // are 3 above and 2 below.
    const QPointF c = box.center() + QPointF(0, 0.5);
    p.drawEllipse(c, w * 0.22, w * 0.22);
    for (int i = 0; i < 4; ++i) {
        // Quarter turns give spokes to the right, down, left and up, as y grows downwards. They
        // are as long as the dial's radius, so they end on its rim.
        const qreal a = i * 3.14159265 / 2;
        p.drawLine(c, c + QPointF(std::cos(a) * w * 0.22, std::sin(a) * w * 0.22));
    }
}

void drawCase(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    p.setPen(QPen(QColor(90, 50, 10), 1.2));
    p.setBrush(Qt::NoBrush);
    // The handle is an outline down to 0.32 of the height. The body starts at 0.3 and is painted
    // afterwards, so it hides the handle's lower edge.
    p.drawRoundedRect(QRectF(box.left() + w * 0.35, box.top() + h * 0.12, w * 0.3, h * 0.2), 2, 2);
    QLinearGradient body(box.topLeft(), box.bottomLeft());
    body.setColorAt(0.0, QColor(230, 160, 70));
    body.setColorAt(1.0, QColor(180, 110, 30));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(box.left() + 2, box.top() + h * 0.3, w - 4, h * 0.6), 3, 3);
}

// Defined below with the other computer pictures.
void drawComputer(QPainter& p, const QRectF& box, int n);
// Defined below, with the black-and-white set.
void toGreys(QImage& image);

constexpr qreal kPi = 3.14159265358979323846;

// An arrow head at tip pointing along the angle (degrees, 0 = right,
// counter-clockwise as on paper).
void drawArrowHead(QPainter& p, const QPointF& tip, qreal angle, qreal size)
{
    // The sine is subtracted from y because y grows downwards on the image. For angle 90 and size
    // 10 the base lies 10 below the tip and reaches 5.5 to either side, so the head points up and
    // is 11 wide. Pen and brush are the caller's; callers set both first.
    const qreal rad = angle * kPi / 180.0;
    const QPointF back(tip.x() - size * std::cos(rad), tip.y() + size * std::sin(rad));
    const QPointF side(size * 0.55 * std::sin(rad), size * 0.55 * std::cos(rad));
    QPolygonF head;
    head << tip << back + side << back - side;
    p.drawPolygon(head);
}

// The setup wizard's page pictures, each on a soft blue panel: done (a
// check in a circle), set up before (a computer in a turning arrow),
// several computers in sync, and another computer reached through the
// computers' menu.
void drawWizardPanel(QPainter& p, const QRectF& box)
{
    // Covers the whole box, so a wizard picture has to call this before it draws anything else.
    QLinearGradient panel(box.topLeft(), box.bottomLeft());
    panel.setColorAt(0, QColor(236, 245, 252));
    panel.setColorAt(1, QColor(204, 226, 244));
    p.setPen(QPen(QColor(170, 198, 222), 1.0));
    p.setBrush(panel);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void drawWizardDone(QPainter& p, const QRectF& box)
{
    drawWizardPanel(p, box);
    // At 120 by 180 the disc has radius 38.4 around 60, 72; the remaining measures are shares of
    // that radius.
    const qreal r = box.width() * 0.32;
    const QPointF c(box.center().x(), box.top() + box.height() * 0.4);
    p.setPen(QPen(QColor(40, 130, 50), 2.0));
    p.setBrush(QColor(76, 175, 80));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(Qt::white, r * 0.22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPolygonF check;
    check << QPointF(c.x() - r * 0.45, c.y()) << QPointF(c.x() - r * 0.1, c.y() + r * 0.35)
          << QPointF(c.x() + r * 0.5, c.y() - r * 0.35);
    p.drawPolyline(check);
    // A few bright specks around it.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 10; ++i) {
        // Ten specks, 36 degrees apart, at 1.35 radii: about 52 from the centre plus their own 3,
        // which still fits the 60 to the panel's side. Steps of 71 in hue keep neighbours apart in
        // colour.
        const qreal a = i * 36.0 * kPi / 180.0;
        p.setBrush(QColor::fromHsv((i * 71) % 360, 170, 240));
        p.drawEllipse(QPointF(c.x() + std::cos(a) * r * 1.35, c.y() + std::sin(a) * r * 1.35), 3, 3);
    }
}

void drawWizardRestore(QPainter& p, const QRectF& box)
{
    drawWizardPanel(p, box);
    const qreal s = box.width() * 0.46;
    const QPointF c(box.center().x(), box.top() + box.height() * 0.4);
    // The computer is 55 wide, so its corners lie about 39 from the centre and stay clear of the
    // ring at radius 52. It sets its own pen and brush, which is why the arrow's are set
    // afterwards.
    drawComputer(p, QRectF(c.x() - s / 2, c.y() - s / 2, s, s), 12);
    const qreal r = s * 0.95;
    const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
    const QColor arrow(12, 137, 211);
    p.setPen(QPen(arrow, 5.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counter-clockwise from the right. Starting at 100 and
    // sweeping 290 ends at 390, which is 30, and leaves a gap of 70 degrees at the upper right for
    // the arrow head.
    p.drawArc(ring, 100 * 16, 290 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(arrow);
    // The arc ends at 30 degrees; its head points on, round the ring.
    const qreal end = 30.0 * kPi / 180.0;
    // The direction is 30 plus 90 degrees, the tangent at the arc's end in the direction of the
    // sweep. Change the sweep and both figures have to follow.
    drawArrowHead(p, QPointF(c.x() + r * std::cos(end), c.y() - r * std::sin(end)), 120.0, 12);
}

void drawWizardSyncMultiple(QPainter& p, const QRectF& box)
{
    drawWizardPanel(p, box);
    const qreal s = box.width() * 0.4;
    // At 120 by 180 both computers are 48 wide, one from 9.6, 21.6 and the other from 62.4, 90, so
    // they do not overlap and two corners stay free for the arrows.
    const QRectF top(box.left() + box.width() * 0.08, box.top() + box.height() * 0.12, s, s);
    const QRectF bottom(box.right() - box.width() * 0.08 - s, box.top() + box.height() * 0.5, s, s);
    drawComputer(p, top, 5);
    drawComputer(p, bottom, 23);
    const QColor arrow(12, 137, 211);
    p.setPen(QPen(arrow, 3.0, Qt::SolidLine, Qt::RoundCap));
    const QPointF a(top.right() + 4, top.center().y() + 6);
    const QPointF b(bottom.center().x() + 6, bottom.top() - 6);
    // Each arrow is two straight lines meeting in a corner: the first goes right from the upper
    // computer and then down, the second left from the lower computer and then up. The corner
    // takes its x from one end and its y from the other.
    p.drawLine(a, QPointF(b.x(), a.y()));
    p.drawLine(QPointF(b.x(), a.y()), b);
    const QPointF c(bottom.left() - 4, bottom.center().y() - 6);
    const QPointF d(top.center().x() - 6, top.bottom() + 6);
    p.drawLine(c, QPointF(d.x(), c.y()));
    p.drawLine(QPointF(d.x(), c.y()), d);
    p.setPen(Qt::NoPen);
    p.setBrush(arrow);
    // The heads sit on the ends of the lines, 270 pointing down into the lower computer and 90 up
    // into the upper one. They are filled without a pen, so the thick line does not blunt them.
    drawArrowHead(p, b, 270.0, 9);
    drawArrowHead(p, d, 90.0, 9);
}

void drawWizardRemote(QPainter& p, const QRectF& box)
{
    drawWizardPanel(p, box);
    // Shares of the height above and below leave a window from 25 to 126 in a picture 180 high;
    // the title bar and the menu inside it are placed in pixels.
    const QRectF window = box.adjusted(10, box.height() * 0.14, -10, -box.height() * 0.3);
    p.setPen(QPen(QColor(120, 125, 130), 1.0));
    p.setBrush(QColor(250, 250, 250));
    p.drawRoundedRect(window, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(12, 137, 211));
    p.drawRect(QRectF(window.left() + 1, window.top() + 1, window.width() - 2, 14));
    // The computers' menu, open and ringed.
    const QRectF menu(window.left() + 8, window.top() + 20, window.width() * 0.6, 62);
    p.setBrush(QColor(255, 255, 255));
    p.setPen(QPen(QColor(150, 155, 160), 1.0));
    p.drawRect(menu);
    for (int i = 0; i < 3; ++i) {
        // Rows are 19 apart, and the third ends at 4 + 38 + 16 = 58 within the menu's 62. The
        // numbers 7, 18 and 29 give three different badges. drawComputer changes pen and brush, so
        // both are set again for the bar beside it.
        drawComputer(p, QRectF(menu.left() + 4, menu.top() + 4 + i * 19, 16, 16), 7 + i * 11);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(150, 155, 160));
        p.drawRect(QRectF(menu.left() + 24, menu.top() + 11 + i * 19, menu.width() * 0.55, 4));
    }
    p.setPen(QPen(QColor(230, 120, 20), 3.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(menu.adjusted(-4, -4, 4, 4), 6, 6);
}

void addWizardPictures(std::vector<Picture>& pictures)
{
    // These functions mix shares of the box with fixed pixel lengths, such as the 14 pixel title
    // bar and 19 pixel rows, so a size other than 120 by 180 needs both checked.
    pictures.push_back({QStringLiteral("login/dlgimg_grats.png"), 120, 180, drawWizardDone});
    pictures.push_back({QStringLiteral("login/dlgimg_restore.png"), 120, 180, drawWizardRestore});
    pictures.push_back({QStringLiteral("login/dlgimg_syncmult.png"), 120, 180, drawWizardSyncMultiple});
    pictures.push_back({QStringLiteral("login/dlgimg_remote.png"), 120, 180, drawWizardRemote});
}

void drawPhone(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    p.setPen(QPen(QColor(30, 30, 30), 1.2));
    p.setBrush(QColor(50, 55, 60));
    // Just under half the width, so that the handset stands upright in a square box: 11.5 by 21 at
    // 24 pixels. The screen inside it is then 7.5 by 14.
    const QRectF phone(box.left() + w * 0.26, box.top() + 1.5, w * 0.48, h - 3);
    p.drawRoundedRect(phone, 3, 3);
    // A tiny landscape on the screen: a photo.
    const QRectF screen = phone.adjusted(2, 3, -2, -4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 190, 250));
    p.drawRect(screen);
    p.setBrush(QColor(70, 160, 70));
    QPolygonF hill;
    // The sky is painted first, then the hill from the lower corners to a peak just under the
    // middle, then the sun above it.
    hill << screen.bottomLeft() << QPointF(screen.center().x(), screen.center().y() + 1) << screen.bottomRight();
    p.drawPolygon(hill);
    p.setBrush(QColor(250, 220, 60));
    p.drawEllipse(QPointF(screen.left() + screen.width() * 0.7, screen.top() + screen.height() * 0.25), 1.6, 1.6);
}

// A green plus: "Add Folders…".
void drawPlus(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    p.setPen(QPen(QColor(30, 110, 30), 1.0));
    p.setBrush(QColor(80, 170, 70));
    QPainterPath plus;
    plus.addRect(QRectF(box.left() + w * 0.38, box.top() + h * 0.12, w * 0.24, h * 0.76));
    plus.addRect(QRectF(box.left() + w * 0.12, box.top() + h * 0.38, w * 0.76, h * 0.24));
    // simplified() merges the two bars into one outline. Without it their edges would be drawn
    // across the middle, and the path's odd-even fill would leave the square where they cross
    // empty.
    p.drawPath(plus.simplified());
}

// A blue disc with a question mark: the help link. Drawn as strokes, as
// this program has no fonts to draw with.
void drawHelp(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    p.setPen(QPen(QColor(20, 70, 150), 1.0));
    p.setBrush(QColor(60, 120, 210));
    p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    QPen mark(Qt::white, w * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    QPainterPath hook;
    const QRectF arc(box.left() + w * 0.34, box.top() + h * 0.2, w * 0.32, h * 0.3);
    hook.arcMoveTo(arc, 160);
    // From 160 degrees at the left the arc runs 250 clockwise, over the top and round to -90, the
    // lowest point of its ellipse. That point is the middle of the width at half the height, so
    // the line that follows goes straight down.
    hook.arcTo(arc, 160, -250);
    hook.lineTo(box.left() + w * 0.5, box.top() + h * 0.6);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The dot is at 0.77 of the height, clear of the stroke's round end near 0.6.
    p.drawEllipse(QPointF(box.left() + w * 0.5, box.top() + h * 0.77), w * 0.08, h * 0.08);
}

// Computer icon n (1..63): a monitor whose case colour, screen tint and
// badge vary with n, so neighbouring numbers never look alike.
void drawComputer(QPainter& p, const QRectF& box, int n)
{
    // The remainders keep the HSV parts in range: hue below 360, saturation 120 to 239, value 150
    // to 229. For n = 12 they are 204, 204 and 226. The screen takes the opposite hue, here 24, so
    // it stands out from the case. A number draws the same computer at any size and on any run.
    const int hue = (n * 47) % 360;
    const int sat = 120 + (n * 37) % 120;
    const QColor casing = QColor::fromHsv(hue, sat, 150 + (n * 13) % 80);
    const QColor screen = QColor::fromHsv((hue + 180) % 360, 60 + (n * 17) % 60, 235);
    const qreal w = box.width();
    const qreal h = box.height();
    p.setPen(QPen(shade(casing, 50), 1.0));
    // Foot and stand.
    p.setBrush(shade(casing, 70));
    p.drawRect(QRectF(box.left() + w * 0.3, box.bottom() - h * 0.12, w * 0.4, h * 0.1));
    p.drawRect(QRectF(box.left() + w * 0.44, box.bottom() - h * 0.24, w * 0.12, h * 0.13));
    // Monitor.
    p.setBrush(casing);
    const QRectF monitor(box.left() + 1, box.top() + h * 0.08, w - 2, h * 0.66);
    p.drawRoundedRect(monitor, 2, 2);
    p.setBrush(screen);
    p.drawRect(monitor.adjusted(2.5, 2.5, -2.5, -2.5));
    // Badge: the shape (n % 4) and its place ((n / 4) % 4) change together
    // with the colours above.
    const QRectF inner = monitor.adjusted(3.5, 3.5, -3.5, -3.5);
    // The insets are in pixels, so little is left in a small box: at 16 pixels the monitor is 10.6
    // high, the inner area 3.6 and the badge about 2.
    const qreal s = inner.height() * 0.55;
    const int place = (n / 4) % 4;
    // The place's low bit picks right over left and its high bit bottom over top. For n = 12 it is
    // 3, the lower right, and the shape 0, a disc. Shape and place repeat after 16 numbers, but by
    // then the hue has moved by 32.
    const QPointF centre(place % 2 ? inner.right() - s / 2 : inner.left() + s / 2,
                         place / 2 ? inner.bottom() - s / 2 : inner.top() + s / 2);
    p.setBrush(shade(casing, 60));
    p.setPen(Qt::NoPen);
    const QRectF badge(centre.x() - s / 2, centre.y() - s / 2, s, s);
    switch (n % 4) {
    case 0:
        p.drawEllipse(badge);
        break;
    case 1:
        p.drawRect(badge);
        break;
    case 2: {
        QPolygonF triangle;
        triangle << QPointF(badge.center().x(), badge.top()) << badge.bottomRight() << badge.bottomLeft();
        p.drawPolygon(triangle);
        break;
    }
    default: {
        // The remainder 3: a square standing on its corner, drawn through the middles of the
        // badge's sides.
        QPolygonF diamond;
        diamond << QPointF(badge.center().x(), badge.top()) << QPointF(badge.right(), badge.center().y())
                << QPointF(badge.center().x(), badge.bottom()) << QPointF(badge.left(), badge.center().y());
        p.drawPolygon(diamond);
        break;
    }
    }
}

// The set-up wizard's phone pictures: a handset whose screen shows one of
// the phone site's views (n 1..4: folder list, file list, photo grid, a
// document), or the phone application's start screen (n 0).
void drawMobileScreen(QPainter& p, const QRectF& box, int n)
{
    // In the 170 by 250 picture the handset is about 109 by 242, the screen 93 by 186 and the body
    // below the title bar 83 by 158. The rows and grids below count on that room; nothing clips
    // them.
    const QRectF phone = box.adjusted(box.width() * 0.18, 4, -box.width() * 0.18, -4);
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(QColor(45, 48, 54));
    p.drawRoundedRect(phone, 14, 14);
    const QRectF screen = phone.adjusted(8, 26, -8, -30);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(screen);
    // Ear piece and home button.
    p.setBrush(QColor(90, 95, 100));
    // Ear piece and button lie in the 26 pixels above and the 30 below the screen, so they move
    // with those insets.
    p.drawRoundedRect(QRectF(phone.center().x() - 14, phone.top() + 11, 28, 4), 2, 2);
    p.drawEllipse(QPointF(phone.center().x(), phone.bottom() - 15), 8, 8);
    // Title bar.
    const QRectF bar(screen.left(), screen.top(), screen.width(), 18);
    p.setBrush(QColor(12, 137, 211));
    p.drawRect(bar);
    const QRectF body = screen.adjusted(5, 23, -5, -5);
    switch (n) {
    case 0: { // the application's icons
        // Three icons a row: a third of the 82.8 wide body is 27.6, less a gap of 6 gives 21.6.
        // The extra 3 in the x is half that gap and centres the row.
        const qreal s = body.width() / 3 - 6;
        for (int i = 0; i < 9; ++i) {
            p.setBrush(QColor::fromHsv((i * 40) % 360, 150, 220));
            p.drawRoundedRect(QRectF(body.left() + (i % 3) * (s + 6) + 3, body.top() + (i / 3) * (s + 8), s, s), 5, 5);
        }
        break;
    }
    case 3: { // photos
        // Four rows of three, each cell a third of the body's width: 4 times 27.6 is about 110,
        // well inside the body's height.
        const qreal s = body.width() / 3 - 4;
        for (int i = 0; i < 12; ++i) {
            p.setBrush(QColor::fromHsv((i * 67) % 360, 90, 200));
            p.drawRect(QRectF(body.left() + (i % 3) * (s + 4) + 2, body.top() + (i / 3) * (s + 4), s, s));
        }
        break;
    }
    case 4: { // a document
        // One brush serves the twelve lines. Indexes 3, 7 and 11 are drawn short, like the last
        // line of a paragraph, and the last one ends 126 below the body's top.
        p.setBrush(QColor(200, 205, 210));
        for (int i = 0; i < 12; ++i)
            p.drawRect(QRectF(body.left() + 2, body.top() + i * 11, body.width() * (i % 4 == 3 ? 0.55 : 0.95), 5));
        break;
    }
    default: { // folders (1) or files (2), one a row
        for (int i = 0; i < 7; ++i) {
            // Seven rows 17 apart end at 116. The bars cycle through 0.4, 0.55 and 0.7 of the
            // width; the longest, starting at 20, ends near 78 in a body of 83.
            const QRectF row(body.left(), body.top() + i * 17, body.width(), 14);
            // Folders share one yellow, while files change hue by 50 from row to row. This line is
            // the difference between views 1 and 2.
            p.setBrush(n == 1 ? QColor(236, 196, 92) : QColor::fromHsv((i * 50) % 360, 120, 210));
            p.drawRect(QRectF(row.left(), row.top() + 1, 14, 12));
            p.setBrush(QColor(170, 175, 180));
            p.drawRect(QRectF(row.left() + 20, row.top() + 4, row.width() * (0.4 + (i % 3) * 0.15), 5));
        }
        break;
    }
    }
}

// The set-up wizard's personal-site pictures: a browser window showing the
// site's folders (n 1), photos (n 2) or the computers' menu (n 3).
void drawWebScreen(QPainter& p, const QRectF& box, int n)
{
    const QRectF window = box.adjusted(3, 10, -3, -10);
    p.setPen(QPen(QColor(120, 125, 130), 1.0));
    p.setBrush(QColor(250, 250, 250));
    p.drawRoundedRect(window, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(215, 220, 226));
    p.drawRect(QRectF(window.left() + 1, window.top() + 1, window.width() - 2, 16));
    p.setBrush(QColor(255, 255, 255));
    p.drawRoundedRect(QRectF(window.left() + 24, window.top() + 4, window.width() - 32, 9), 3, 3);
    p.setBrush(QColor(12, 137, 211));
    p.drawRect(QRectF(window.left() + 1, window.top() + 17, window.width() - 2, 14));
    const QRectF side(window.left() + 6, window.top() + 38, window.width() * 0.28, window.height() - 46);
    // The content takes what the side column leaves, with 6 pixels between them and 6 before the
    // window's right edge: about 122 of the 194 wide window.
    const QRectF content(side.right() + 6, side.top(), window.right() - side.right() - 12, side.height());
    for (int i = 0; i < 6; ++i) {
        // The computers' menu differs from the folder view in its first three marks, coloured
        // where the others are folder yellow, and in the hues of the list's icons.
        p.setBrush(n == 3 && i < 3 ? QColor::fromHsv((i * 47) % 360, 150, 190) : QColor(236, 196, 92));
        p.drawRect(QRectF(side.left(), side.top() + i * 16, 10, 9));
        p.setBrush(QColor(175, 180, 185));
        p.drawRect(QRectF(side.left() + 14, side.top() + i * 16 + 3, side.width() - 18, 4));
    }
    if (n == 2) {
        // Four photos a row and three rows, with a gap of 4: each is about 26 wide at this
        // picture's size. The return keeps the file list from being painted over them.
        const qreal s = content.width() / 4 - 4;
        for (int i = 0; i < 12; ++i) {
            p.setBrush(QColor::fromHsv((i * 53) % 360, 90, 205));
            p.drawRect(QRectF(content.left() + (i % 4) * (s + 4), content.top() + (i / 4) * (s + 4), s, s));
        }
        return;
    }
    for (int i = 0; i < 8; ++i) {
        // Stripes alternate between two light tones. Eight rows of 14 take 112 of the 124 high
        // content.
        p.setBrush(i % 2 ? QColor(245, 247, 250) : QColor(232, 238, 245));
        p.drawRect(QRectF(content.left(), content.top() + i * 14, content.width(), 14));
        // Adding n * 30 shifts the icons' hues, so the lists of views 1 and 3 do not look the
        // same.
        p.setBrush(QColor::fromHsv((i * 50 + n * 30) % 360, 110, 210));
        p.drawRect(QRectF(content.left() + 3, content.top() + i * 14 + 3, 8, 8));
        p.setBrush(QColor(150, 155, 160));
        p.drawRect(QRectF(content.left() + 15, content.top() + i * 14 + 5, content.width() * (0.35 + (i % 3) * 0.12), 4));
    }
}

// A file-type picture: a sheet with a folded corner and a coloured band;
// the band's colour and the mark on the sheet follow from the type's name,
// so that each type reads apart from its neighbours. The generic sheet has
// neither.
void drawFileSheet(QPainter& p, const QRectF& box, const QString& type)
{
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal fold = w * 0.3;
    QPolygonF sheet;
    // The sheet has five corners: the upper right one is cut by the fold, 4.8 pixels at a width of
    // 16. The sheet itself is 0.7 of the width, with 0.15 free on either side.
    sheet << QPointF(box.left() + w * 0.15, box.top() + 0.5) << QPointF(box.right() - w * 0.15 - fold, box.top() + 0.5)
          << QPointF(box.right() - w * 0.15, box.top() + fold) << QPointF(box.right() - w * 0.15, box.bottom() - 0.5)
          << QPointF(box.left() + w * 0.15, box.bottom() - 0.5);
    p.setPen(QPen(QColor(90, 90, 100), 0.9));
    p.setBrush(QColor(250, 250, 252));
    p.drawPolygon(sheet);
    QPolygonF corner;
    // A triangle over the cut, from the end of the top edge down to the fold's inner corner and
    // across to the right edge, slightly darker than the sheet.
    corner << QPointF(box.right() - w * 0.15 - fold, box.top() + 0.5)
           << QPointF(box.right() - w * 0.15 - fold, box.top() + fold) << QPointF(box.right() - w * 0.15, box.top() + fold);
    p.setBrush(QColor(215, 215, 222));
    p.drawPolygon(corner);
    // Ends with the bare sheet, before the band and the mark.
    if (type.isEmpty())
        return;
    // A running sum times 31 over the characters; being unsigned it may wrap without harm. It
    // depends on the name alone, so a type keeps its look from build to build, which qHash with
    // its per-process seed would not promise.
    uint hash = 0;
    for (const QChar c : type)
        hash = hash * 31 + c.unicode();
    // For "js" the sum is 106 * 31 + 115 = 3401: hue 161, saturation 170 + 9 = 179. The quotient
    // by 360 feeds the saturation, so two types with the same hue can still differ. Saturation
    // stays within 170 to 239.
    const QColor band = QColor::fromHsv(int(hash % 360), 170 + int(hash / 360 % 70), 200);
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRect(QRectF(box.left() + w * 0.15 + 0.5, box.bottom() - h * 0.35, w * 0.7 - 1.0, h * 0.35 - 1.0));
    // The mark: lines of text, a dot or a triangle above the band.
    p.setBrush(band.darker(140));
    // Ends at 0.58 of the height, above the band that begins at 0.65.
    const QRectF mark(box.left() + w * 0.3, box.top() + h * 0.3, w * 0.3, h * 0.28);
    // Another quotient of the same sum: 3401 / 7 is 485, which leaves 2, a triangle. The text
    // lines need a pen and set one; the other two marks are filled with no outline.
    switch (hash / 7 % 3) {
    case 0:
        p.setPen(QPen(band.darker(150), 1.0));
        p.drawLine(QPointF(mark.left(), mark.top() + 1), QPointF(mark.right(), mark.top() + 1));
        p.drawLine(QPointF(mark.left(), mark.bottom() - 1), QPointF(mark.right(), mark.bottom() - 1));
        break;
    case 1:
        p.drawEllipse(mark);
        break;
    default: {
        QPolygonF triangle;
        triangle << mark.bottomLeft() << QPointF(mark.center().x(), mark.top()) << mark.bottomRight();
        p.drawPolygon(triangle);
        break;
    }
    }
}

// An information dialog's picture: a soft panel with the subject drawn
// large in its upper part.
void drawPanel(QPainter& p, const QRectF& box, const QColor& tint,
               const std::function<void(QPainter&, const QRectF&)>& subject)
{
    QLinearGradient panel(box.topLeft(), box.bottomLeft());
    panel.setColorAt(0.0, tint.lighter(170));
    panel.setColorAt(1.0, Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(panel);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
    const qreal side = box.width() * 0.7;
    // At 150 by 300 the subject gets a square of 105 from 22.5, 36. It is called after the panel
    // is painted and has to set its own pen and brush, as the panel leaves no pen.
    subject(p, QRectF(box.center().x() - side / 2, box.top() + box.height() * 0.12, side, side));
}

// A padlock: the sign for files kept safe.
void drawLock(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    p.setPen(QPen(QColor(70, 80, 90), w * 0.08));
    p.setBrush(Qt::NoBrush);
    // The upper half of an ellipse whose centre is at 0.33 of the height. The two lines carry its
    // ends straight down to 0.45, and the body, starting at 0.42 and painted later, covers them.
    p.drawArc(QRectF(box.left() + w * 0.28, box.top() + h * 0.08, w * 0.44, h * 0.5), 0, 180 * 16);
    p.drawLine(QPointF(box.left() + w * 0.28, box.top() + h * 0.33), QPointF(box.left() + w * 0.28, box.top() + h * 0.45));
    p.drawLine(QPointF(box.left() + w * 0.72, box.top() + h * 0.33), QPointF(box.left() + w * 0.72, box.top() + h * 0.45));
    p.setPen(QPen(QColor(120, 80, 10), 1.5));
    QLinearGradient body(box.topLeft(), box.bottomLeft());
    body.setColorAt(0.0, QColor(250, 210, 90));
    body.setColorAt(1.0, QColor(200, 150, 40));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(box.left() + w * 0.18, box.top() + h * 0.42, w * 0.64, h * 0.5), 6, 6);
    p.setBrush(QColor(90, 60, 10));
    // The keyhole uses the width for both radii, so it stays round.
    p.drawEllipse(QPointF(box.center().x(), box.top() + h * 0.62), w * 0.06, w * 0.06);
}

// A computer with a curved arrow coming back to it: restoring files.
void drawRecover(QPainter& p, const QRectF& box)
{
    // The computer keeps the lower three quarters of the box, so that the arrow has room above it.
    drawComputer(p, box.adjusted(box.width() * 0.1, box.height() * 0.25, -box.width() * 0.1, 0), 7);
    p.setPen(QPen(QColor(40, 140, 60), box.width() * 0.07, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF arc(box.left() + box.width() * 0.15, box.top(), box.width() * 0.7, box.height() * 0.45);
    // From 20 degrees over the top to 160, so the arc stops short of its ellipse's ends on both
    // sides.
    p.drawArc(arc, 20 * 16, 140 * 16);
    p.setBrush(QColor(40, 140, 60));
    p.setPen(Qt::NoPen);
    // The point the head is built around, not its apex: the apex is 0.12 of the height further
    // down. In a box of 105 the base lies near 26 and the apex near 41, over the computer, whose
    // box starts at 26.
    const QPointF tip(arc.left() + arc.width() * 0.1, arc.center().y() + arc.height() * 0.1);
    QPolygonF head;
    head << tip + QPointF(0, box.height() * 0.12) << tip + QPointF(-box.width() * 0.1, -box.height() * 0.02)
         << tip + QPointF(box.width() * 0.1, -box.height() * 0.02);
    p.drawPolygon(head);
}

// The about box's banner: a white field with a band of folders.
void drawAboutBanner(QPainter& p, const QRectF& box)
{
    // Filled edge to edge, so this picture has no see-through parts.
    p.fillRect(box, Qt::white);
    QLinearGradient band(box.topLeft(), box.topRight());
    band.setColorAt(0.0, QColor(60, 110, 180));
    band.setColorAt(1.0, QColor(120, 190, 235));
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRect(QRectF(box.left(), box.bottom() - box.height() * 0.22, box.width(), box.height() * 0.22));
    // Three folders side by side, centred above the band.
    const qreal side = box.height() * 0.3;
    const qreal gap = side * 0.3;
    // Half the row's full width left of the centre: at 505 by 330 a folder is 99 wide and a gap
    // 29.7, so the row is 356.4 wide and starts at 74.3. It ends at 198, above the band at 257.
    const qreal left = box.center().x() - (3 * side + 2 * gap) / 2;
    for (int i = 0; i < 3; ++i)
        drawFolder(p, QRectF(left + i * (side + gap), box.top() + box.height() * 0.3, side, side),
                   QColor::fromHsv((40 + i * 70) % 360, 150, 235), i == 1);
}

void addFileTypePictures(std::vector<Picture>& pictures)
{
    // The words are parts of the file names, so changing one changes a resource path. They also
    // feed the drawing, so it changes the picture's colours too.
    const char* const types[] = {"ai",   "avi",  "bmp",  "css",  "dll",  "eps",  "exe",  "fla",
                                 "gif",  "htm",  "html", "img",  "jpg",  "js",   "log",  "m4a",
                                 "mp3",  "mpg",  "nef",  "pdf",  "png",  "psd",  "qt",   "swf",
                                 "tif",  "txt",  "wav",  "wma",  "wmf",  "wmv",  "xml",  "zip",
                                 "ppt",  "word", "xcel", "ppt_vista", "word_vista", "excel_vista", "generic"};
    for (const char* type : types) {
        const QString name = QString::fromLatin1(type);
        // The generic sheet passes an empty type, which drawFileSheet takes as the sign to leave
        // band and mark out.
        const QString shown = name == QLatin1String("generic") ? QString() : name;
        auto draw = [shown](QPainter& p, const QRectF& box) { drawFileSheet(p, box, shown); };
        pictures.push_back({QStringLiteral("filetype_icons/icon_%1.png").arg(name), 16, 16, draw});
        // The same drawing a second time with the grey flag set, so the two versions of a type
        // cannot drift apart in shape.
        pictures.push_back({QStringLiteral("filetype_icons/iconbw_%1.png").arg(name), 16, 16, draw, true});
    }
}

// The Files tool bar's and web rows' pictures: a mark of the command on a
// rounded tile, so each reads apart at 30 by 28.
void drawToolBarPicture(QPainter& p, const QRectF& box, const QString& kind)
{
    // At 30 by 28 the insets make a square tile of 25, centred on 15, 14, and the mark inside it
    // is 17. The pixel offsets in the branches below are made for that size.
    const QRectF tile = box.adjusted(2.5, 1.5, -2.5, -1.5);
    p.setPen(QPen(QColor(70, 100, 140), 1.0));
    p.setBrush(QColor(225, 235, 248));
    p.drawRoundedRect(tile, 4, 4);
    const QRectF mark = tile.adjusted(4, 4, -4, -4);
    const QPointF c = mark.center();
    // The default stroke of the marks. Branches that call drawFolder lose it, as that function
    // sets its own pen. A kind that matches no branch leaves the plain tile.
    p.setPen(QPen(QColor(40, 80, 130), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (kind == QLatin1String("new")) {
        drawFolder(p, mark, QColor(236, 196, 92), false);
        // Set again after the folder, for a plus of 8 pixel strokes in the mark's upper right
        // corner.
        p.setPen(QPen(QColor(30, 120, 40), 2.0));
        p.drawLine(QPointF(mark.right() - 4, mark.top()), QPointF(mark.right() - 4, mark.top() + 8));
        p.drawLine(QPointF(mark.right() - 8, mark.top() + 4), QPointF(mark.right(), mark.top() + 4));
    } else if (kind == QLatin1String("settings")) {
        for (int i = 0; i < 8; ++i) {
            // Eight teeth, 45 degrees apart, from 4 to 8 pixels out. The ring drawn at 4.5 crosses
            // their inner ends and ties them into a wheel.
            const qreal a = i * M_PI / 4;
            p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * 4.0, c + QPointF(std::cos(a), std::sin(a)) * 8.0);
        }
        p.drawEllipse(c, 4.5, 4.5);
    } else if (kind == QLatin1String("web") || kind == QLatin1String("web_gallery")) {
        p.drawEllipse(c, 8.0, 8.0);
        // A narrow ellipse of the same height as the circle stands for a meridian and the line
        // below for the equator; together they read as a globe.
        p.drawEllipse(c, 3.5, 8.0);
        p.drawLine(c - QPointF(8, 0), c + QPointF(8, 0));
        if (kind == QLatin1String("web_gallery")) {
            p.setBrush(QColor(240, 170, 60));
            p.drawRect(QRectF(c.x() + 2, c.y() + 1, 7, 6));
        }
    } else if (kind == QLatin1String("tell_friend")) {
        p.drawRect(mark.adjusted(0, 2, 0, -2));
        // The flap's two lines run from the upper corners to the centre. The 2 pixels match the
        // inset of the envelope drawn above.
        p.drawPolyline(QPolygonF() << mark.topLeft() + QPointF(0, 2) << c << mark.topRight() + QPointF(0, 2));
    } else if (kind == QLatin1String("up")) {
        p.drawLine(QPointF(c.x(), mark.bottom()), QPointF(c.x(), mark.top()));
        p.drawPolyline(QPolygonF() << QPointF(c.x() - 6, mark.top() + 6) << QPointF(c.x(), mark.top())
                                   << QPointF(c.x() + 6, mark.top() + 6));
    } else if (kind == QLatin1String("share") || kind == QLatin1String("share_album")) {
        // One node at the left is joined to two at the right. The lines begin and end inside the
        // mark by about a node's width, so they meet the circles.
        p.drawEllipse(QPointF(mark.left() + 3, c.y()), 2.5, 2.5);
        p.drawEllipse(QPointF(mark.right() - 3, mark.top() + 3), 2.5, 2.5);
        p.drawEllipse(QPointF(mark.right() - 3, mark.bottom() - 3), 2.5, 2.5);
        p.drawLine(QPointF(mark.left() + 5, c.y()), QPointF(mark.right() - 5, mark.top() + 4));
        p.drawLine(QPointF(mark.left() + 5, c.y()), QPointF(mark.right() - 5, mark.bottom() - 4));
        if (kind == QLatin1String("share_album"))
            p.drawRect(QRectF(mark.left() + 1, mark.top(), 7, 5));
    } else if (kind == QLatin1String("shared_folders")) {
        drawFolder(p, mark, QColor(150, 190, 235), false);
        drawSharedMark(p, mark);
    } else if (kind == QLatin1String("sendfile")) {
        QPolygonF plane;
        // The fourth corner lies just beside the centre and makes the outline fold inwards, which
        // turns a triangle into a paper plane.
        plane << QPointF(mark.left(), c.y()) << mark.topRight() << QPointF(c.x(), mark.bottom())
              << QPointF(c.x() - 1, c.y() + 1);
        p.setBrush(QColor(250, 250, 252));
        p.drawPolygon(plane);
    }
}

void addToolBarPictures(std::vector<Picture>& pictures)
{
    // The word serves as the end of the file name and as the branch in drawToolBarPicture, so a
    // new command needs an entry here and a branch there.
    const char* const kinds[] = {"new",  "settings",       "web",   "web_gallery",    "tell_friend",
                                 "up",   "share",          "share_album", "shared_folders", "sendfile"};
    for (const char* kind : kinds) {
        const QString name = QString::fromLatin1(kind);
        pictures.push_back({QStringLiteral("toolbar_icons/toolbar_%1.png").arg(name), 30, 28,
                            [name](QPainter& p, const QRectF& box) { drawToolBarPicture(p, box, name); }});
    }
}

// The application's icon: a blue rounded square holding a white folder
// with an upward arrow, the backup going up.
void drawAppIcon(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0.0, QColor(70, 150, 220));
    fill.setColorAt(1.0, QColor(30, 90, 170));
    // The outline grows with the icon but never falls below one pixel: 2 at 48, while 16 / 24 is
    // raised to 1.
    p.setPen(QPen(QColor(20, 60, 120), qMax<qreal>(1.0, w / 24.0)));
    p.setBrush(fill);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), w * 0.2, w * 0.2);
    // The insets are shares of the width, also those above and below, so the box is meant to be
    // square. At 48 the folder gets 28.8 by 28.8.
    const QRectF inner = box.adjusted(w * 0.2, w * 0.24, -w * 0.2, -w * 0.16);
    drawFolder(p, inner, QColor(245, 245, 250), false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 90, 170));
    const QPointF tip(inner.center().x(), inner.top() + inner.height() * 0.42);
    drawArrowHead(p, tip, 90.0, inner.height() * 0.36);
    // The shaft starts 0.2 of the height below the tip, while the head reaches down 0.36. The
    // overlap leaves no seam between them, and no pen means no outline there either.
    p.drawRect(QRectF(tip.x() - inner.width() * 0.07, tip.y() + inner.height() * 0.2, inner.width() * 0.14,
                      inner.height() * 0.3));
}

// The splash picture: a blue gradient with the icon on the left; the splash
// window writes its own texts over the dark lower part.
void drawSplash(QPainter& p, const QRectF& box)
{
    QLinearGradient sky(box.topLeft(), box.bottomRight());
    sky.setColorAt(0.0, QColor(40, 100, 170));
    sky.setColorAt(1.0, QColor(15, 45, 95));
    p.fillRect(box, sky);
    p.setPen(Qt::NoPen);
    // White at 28 of 255: where the circles overlap the tint adds up, so the picture grows lighter
    // towards the right.
    p.setBrush(QColor(255, 255, 255, 28));
    // The centres step right from 0.55 to 0.91 of the width while the radii shrink from 0.5 to
    // 0.26 of the height. Positions are counted from 0 and not from the box's left edge, which
    // fits the box main passes.
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(box.width() * (0.55 + 0.12 * i), box.height() * 0.35), box.height() * (0.5 - 0.08 * i),
                      box.height() * (0.5 - 0.08 * i));
    drawAppIcon(p, QRectF(box.left() + 40, box.top() + 24, 56, 56));
}

// The notification area's pictures: the application's icon with the
// state's mark in its lower right corner, so that the icon reads as the
// program's in every state and the state at a glance. Offline the icon
// itself turns grey.
enum class TrayMark { None, Activity, NearQuota, OverQuota, Offline };

void drawTrayMark(QPainter& p, const QRectF& box, TrayMark mark)
{
    // At 32 pixels the badge is 17.9 wide and starts at 14.1, so it takes just over half of either
    // side and leaves the icon's upper left in view.
    const qreal side = box.width() * 0.56;
    const QRectF badge(box.right() - side, box.bottom() - side, side, side);
    const QPointF c = badge.center();
    const qreal r = side / 2;
    const qreal line = qMax<qreal>(1.5, side / 7.0);
    // A white outline sets the badge off from the blue icon. Its width has a floor of one pixel,
    // as the mark's strokes have one of 1.5. The warning triangle replaces it with a dark one.
    p.setPen(QPen(Qt::white, qMax<qreal>(1.0, side / 14.0)));
    switch (mark) {
    case TrayMark::None:
        return;
    case TrayMark::Activity: {
        // A green disc with a white arrow going up: files on their way.
        p.setBrush(QColor(46, 160, 67));
        // Half a pixel less than the badge's radius keeps most of the outline inside the image, as
        // the badge touches its right and lower edges.
        p.drawEllipse(c, r - 0.5, r - 0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The head reaches from 0.6 of the radius above the centre to 0.15 below it. The shaft
        // begins at 0.1 above, under the head, so the two join.
        drawArrowHead(p, QPointF(c.x(), c.y() - r * 0.6), 90.0, r * 0.75);
        p.drawRect(QRectF(c.x() - r * 0.16, c.y() - r * 0.1, r * 0.32, r * 0.65));
        return;
    }
    case TrayMark::NearQuota: {
        // An amber warning triangle with a dark exclamation mark.
        QPolygonF triangle;
        triangle << QPointF(c.x(), badge.top() + 0.5) << QPointF(badge.right() - 0.5, badge.bottom() - 0.5)
                 << QPointF(badge.left() + 0.5, badge.bottom() - 0.5);
        p.setPen(QPen(QColor(120, 80, 0), 1.0));
        p.setBrush(QColor(250, 190, 30));
        p.drawPolygon(triangle);
        p.setPen(QPen(QColor(40, 30, 0), line, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x(), badge.top() + side * 0.36), QPointF(c.x(), badge.top() + side * 0.66));
        // A point takes the shape of the pen's cap: the round cap makes it a dot as wide as the
        // stroke above it.
        p.drawPoint(QPointF(c.x(), badge.top() + side * 0.82));
        return;
    }
    case TrayMark::OverQuota: {
        // A red disc with a white exclamation mark.
        p.setBrush(QColor(210, 40, 40));
        p.drawEllipse(c, r - 0.5, r - 0.5);
        p.setPen(QPen(Qt::white, line, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x(), c.y() - r * 0.5), QPointF(c.x(), c.y() + r * 0.1));
        p.drawPoint(QPointF(c.x(), c.y() + r * 0.48));
        return;
    }
    case TrayMark::Offline: {
        // A dark disc with a white cross: no connection.
        p.setBrush(QColor(90, 90, 96));
        p.drawEllipse(c, r - 0.5, r - 0.5);
        p.setPen(QPen(Qt::white, line, Qt::SolidLine, Qt::RoundCap));
        // Half the cross's extent along each axis, so its arms end at about 0.54 of the radius,
        // inside the disc.
        const qreal a = r * 0.38;
        p.drawLine(c + QPointF(-a, -a), c + QPointF(a, a));
        p.drawLine(c + QPointF(-a, a), c + QPointF(a, -a));
        return;
    }
    }
}

void drawTrayIcon(QPainter& p, const QRectF& box, TrayMark mark)
{
    if (mark == TrayMark::Offline) {
        // The icon is drawn aside because toGreys works on an image's pixels and not through a
        // painter. The format matches what toGreys expects, and the box's size is used without its
        // position, as this image has its own origin.
        QImage icon(box.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        {
            // The block ends this painter before the pixels are changed; an image should not be
            // altered while a painter is active on it.
            QPainter inner(&icon);
            inner.setRenderHint(QPainter::Antialiasing);
            drawAppIcon(inner, QRectF(QPointF(0, 0), box.size()));
        }
        toGreys(icon);
        p.drawImage(box.topLeft(), icon);
    } else {
        drawAppIcon(p, box);
    }
    // Comes after the icon in both branches, so the mark lies on top and keeps its own colours
    // when the icon is grey.
    drawTrayMark(p, box, mark);
}

void addTrayPictures(std::vector<Picture>& pictures)
{
    // The name becomes the file's name and the mark picks the badge. The table is gone by the time
    // the pictures are drawn, so each lambda keeps a copy of its mark.
    const struct {
        const char* name;
        TrayMark mark;
    } states[] = {{"systray", TrayMark::None},
                  {"systray_activity", TrayMark::Activity},
                  {"systray_nearquota", TrayMark::NearQuota},
                  {"systray_overquota", TrayMark::OverQuota},
                  {"systray_offline", TrayMark::Offline}};
    // Drawn large enough for a tall panel; the icon scales them down.
    for (const auto& state : states)
        pictures.push_back({QStringLiteral("%1.png").arg(QLatin1String(state.name)), 32, 32,
                            [mark = state.mark](QPainter& p, const QRectF& box) { drawTrayIcon(p, box, mark); }});
}

// The Edit commands' pictures: scissors, two sheets, a clipboard.
void drawCut(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    p.setPen(QPen(QColor(60, 65, 75), w / 12.0, Qt::SolidLine, Qt::RoundCap));
    // The blades cross at the middle, about 0.41 of the height down. The one from the upper left
    // ends at the right ring and the other at the left ring, as on real scissors.
    p.drawLine(QPointF(box.left() + w * 0.3, box.top() + h * 0.05), QPointF(box.left() + w * 0.62, box.top() + h * 0.62));
    p.drawLine(QPointF(box.left() + w * 0.7, box.top() + h * 0.05), QPointF(box.left() + w * 0.38, box.top() + h * 0.62));
    p.setPen(QPen(QColor(200, 40, 40), w / 10.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(box.left() + w * 0.28, box.top() + h * 0.76), w * 0.16, h * 0.16);
    p.drawEllipse(QPointF(box.left() + w * 0.72, box.top() + h * 0.76), w * 0.16, h * 0.16);
}

void drawSheet(QPainter& p, const QRectF& sheet)
{
    p.setPen(QPen(QColor(70, 80, 100), 1.0));
    p.setBrush(QColor(252, 252, 255));
    p.drawRect(sheet);
    p.setPen(QPen(QColor(120, 150, 200), 1.0));
    for (int line = 1; line <= 3; ++line) {
        // Lines at 2/9, 4/9 and 6/9 of the height, which leaves more room below the last than
        // above the first. They stop 2 pixels short of the edges, so a sheet has to be wider than
        // 4.
        const qreal y = sheet.top() + sheet.height() * line / 4.5;
        p.drawLine(QPointF(sheet.left() + 2, y), QPointF(sheet.right() - 2, y));
    }
}

void drawCopy(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    drawSheet(p, QRectF(box.left() + 0.5, box.top() + 0.5, w * 0.6, h * 0.7));
    // Painted second and filled, so it hides the lower right part of the first sheet and appears
    // to lie on top.
    drawSheet(p, QRectF(box.left() + w * 0.36, box.top() + h * 0.28, w * 0.6, h * 0.7));
}

void drawPaste(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    p.setPen(QPen(QColor(90, 55, 20), 1.0));
    p.setBrush(QColor(200, 140, 70));
    // The order is the stacking: the board first, the clip over its upper edge, then the sheet
    // over the board's lower right.
    p.drawRoundedRect(QRectF(box.left() + 0.5, box.top() + h * 0.1, w * 0.72, h * 0.86), 1.5, 1.5);
    p.setBrush(QColor(170, 175, 185));
    p.drawRect(QRectF(box.left() + w * 0.2, box.top() + 0.5, w * 0.32, h * 0.18));
    drawSheet(p, QRectF(box.left() + w * 0.4, box.top() + h * 0.36, w * 0.56, h * 0.6));
}

// A flip-book button: a round button with a triangle pointing the way it
// turns the page, in the colours of its state.
void drawFlipButton(QPainter& p, const QRectF& box, bool next, const QColor& fill)
{
    p.setPen(QPen(fill.darker(140), 1.0));
    p.setBrush(fill);
    p.drawEllipse(box.adjusted(1.0, 1.0, -1.0, -1.0));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // At 24 pixels the arrow reaches 5.3 from the centre.
    const qreal r = box.width() * 0.22;
    const QPointF c = box.center();
    QPolygonF arrow;
    // The arrow's base is 0.6 of r behind the centre and its point a full r ahead, which puts its
    // centre of gravity almost in the middle of the button. The other direction is the same shape
    // mirrored.
    if (next)
        arrow << QPointF(c.x() - r * 0.6, c.y() - r) << QPointF(c.x() + r, c.y()) << QPointF(c.x() - r * 0.6, c.y() + r);
    else
        arrow << QPointF(c.x() + r * 0.6, c.y() - r) << QPointF(c.x() - r, c.y()) << QPointF(c.x() + r * 0.6, c.y() + r);
    p.drawPolygon(arrow);
}

void addFlipButtonPictures(std::vector<Picture>& pictures)
{
    // The state's word is part of the file name, and the fill is the one thing that differs
    // between the states.
    const struct {
        const char* state;
        QColor fill;
    } states[] = {{"normal", QColor(70, 140, 210)},
                  {"hover", QColor(100, 170, 235)},
                  {"pressed", QColor(40, 100, 170)},
                  {"disabled", QColor(175, 180, 188)}};
    // Two directions by four states make eight files, such as flipbook_next_normal.png. Direction
    // and fill are copied into the lambda, as the loop variables and the table do not live until
    // it runs.
    for (bool next : {true, false})
        for (const auto& state : states)
            pictures.push_back({QStringLiteral("flipbook_%1_%2.png")
                                    .arg(next ? QStringLiteral("next") : QStringLiteral("prev"),
                                         QString::fromLatin1(state.state)),
                                24, 24, [next, fill = state.fill](QPainter& p, const QRectF& box) {
                                    drawFlipButton(p, box, next, fill);
                                }});
}

void addAppIconPictures(std::vector<Picture>& pictures)
{
    // The icon is drawn anew at each size rather than scaled, so its outline keeps its least width
    // of one pixel at 16.
    for (int side : {16, 32, 48})
        pictures.push_back({QStringLiteral("appicon%1.png").arg(side), side, side, drawAppIcon});
}

// The user's known folders: a folder with the kind's mark on its front.
void drawKnownFolder(QPainter& p, const QRectF& box, const QString& kind)
{
    drawFolder(p, box, QColor(236, 196, 92), false);
    // At 16 pixels the mark is 6.4 square from 4.8, 8 and so lies on the folder's front, which
    // begins at 6.7.
    const QRectF mark(box.left() + box.width() * 0.3, box.top() + box.height() * 0.5, box.width() * 0.4,
                      box.height() * 0.4);
    // drawFolder leaves its own pen and a gradient brush behind, so both are set before a mark is
    // drawn.
    p.setPen(QPen(QColor(60, 60, 70), 1.0));
    p.setBrush(Qt::NoBrush);
    if (kind == QLatin1String("desktop")) {
        p.setBrush(QColor(90, 150, 220));
        // The screen takes the upper 0.7 of the mark and the line below it is the stand.
        p.drawRect(mark.adjusted(0, 0, 0, -mark.height() * 0.3));
        p.drawLine(QPointF(mark.center().x(), mark.bottom() - mark.height() * 0.3), QPointF(mark.center().x(), mark.bottom()));
    } else if (kind == QLatin1String("videos")) {
        p.setBrush(QColor(60, 60, 70));
        p.drawRect(mark);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        QPolygonF play;
        play << QPointF(mark.left() + mark.width() * 0.35, mark.top() + mark.height() * 0.2)
             << QPointF(mark.right() - mark.width() * 0.2, mark.center().y())
             << QPointF(mark.left() + mark.width() * 0.35, mark.bottom() - mark.height() * 0.2);
        p.drawPolygon(play);
    } else if (kind == QLatin1String("music")) {
        p.setBrush(QColor(60, 60, 70));
        // The note's head fills the lower left of the mark; the stem rises from the head's right
        // side to the top, and the flag slopes down from there.
        p.drawEllipse(QRectF(mark.left(), mark.bottom() - mark.height() * 0.4, mark.width() * 0.5, mark.height() * 0.4));
        p.drawLine(QPointF(mark.left() + mark.width() * 0.5, mark.bottom() - mark.height() * 0.2),
                   QPointF(mark.left() + mark.width() * 0.5, mark.top()));
        p.drawLine(QPointF(mark.left() + mark.width() * 0.5, mark.top()), QPointF(mark.right(), mark.top() + mark.height() * 0.25));
    } else if (kind == QLatin1String("pictures")) {
        p.setBrush(QColor(150, 200, 240));
        p.drawRect(mark);
        p.setBrush(QColor(60, 140, 70));
        QPolygonF hill;
        // The hill is painted over the sky and peaks at 0.35 of the height, so a strip of sky
        // stays above it.
        hill << mark.bottomLeft() << QPointF(mark.center().x(), mark.top() + mark.height() * 0.35) << mark.bottomRight();
        p.drawPolygon(hill);
    } else if (kind == QLatin1String("documents")) {
        p.setBrush(Qt::white);
        p.drawRect(mark.adjusted(mark.width() * 0.15, 0, -mark.width() * 0.15, 0));
        for (int line = 1; line <= 3; ++line)
            p.drawLine(QPointF(mark.left() + mark.width() * 0.3, mark.top() + mark.height() * line / 4.0),
                       QPointF(mark.right() - mark.width() * 0.3, mark.top() + mark.height() * line / 4.0));
    } else {
        // Home: a house.
        p.setBrush(QColor(200, 80, 60));
        // Any kind not named above ends here. The roof covers the upper half and the wall, 0.7 as
        // wide, the lower.
        QPolygonF roof;
        roof << QPointF(mark.left(), mark.center().y()) << QPointF(mark.center().x(), mark.top())
             << QPointF(mark.right(), mark.center().y());
        p.drawPolygon(roof);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(mark.left() + mark.width() * 0.15, mark.center().y(), mark.width() * 0.7, mark.height() * 0.5));
    }
}

void addKnownFolderPictures(std::vector<Picture>& pictures)
{
    for (const char* kind : {"desktop", "videos", "music", "pictures", "documents", "home"}) {
        const QString name = QString::fromLatin1(kind);
        pictures.push_back({QStringLiteral("folder_sm_%1.png").arg(name), 16, 16,
                            [name](QPainter& p, const QRectF& box) { drawKnownFolder(p, box, name); }});
    }
}

// The program's own set: its icons, the splash picture and the flip-book
// buttons.
std::vector<Picture> shellPictures()
{
    std::vector<Picture> pictures;
    // These icons and the flip buttons are in the other set too, under the same names and from the
    // same functions, so the two copies look alike.
    addAppIconPictures(pictures);
    addFlipButtonPictures(pictures);
    addTrayPictures(pictures);
    pictures.push_back({QStringLiteral("splashscreen.png"), 400, 240, drawSplash});
    pictures.push_back({QStringLiteral("cut.png"), 16, 16, drawCut});
    pictures.push_back({QStringLiteral("copy.png"), 16, 16, drawCopy});
    pictures.push_back({QStringLiteral("paste.png"), 16, 16, drawPaste});
    // The window icon until a module sets its own; a bitmap has no alpha,
    // so the icon stands on its own blue.
    pictures.push_back({QStringLiteral("one.bmp"), 32, 32, [](QPainter& p, const QRectF& box) {
                            // Fills the corners that the icon's rounded square leaves open, which
                            // would otherwise stay transparent.
                            p.fillRect(box, QColor(30, 90, 170));
                            drawAppIcon(p, box);
                        }});
    return pictures;
}

std::vector<Picture> allPictures()
{
    const QColor manila(236, 196, 92);
    const QColor sharedTint(150, 190, 235);
    std::vector<Picture> pictures;
    addWizardPictures(pictures);
    // The helper itself runs at once and may refer to the list. The function it stores runs after
    // this one has returned, so it copies colour and flags.
    auto folder = [&](const QString& name, int w, int h, const QColor& colour, bool open, bool shared) {
        pictures.push_back({name, w, h, [colour, open, shared](QPainter& p, const QRectF& box) {
                                drawFolder(p, box, colour, open);
                                if (shared)
                                    drawSharedMark(p, box);
                            }});
    };
    folder(QStringLiteral("folder_close_sm.png"), 16, 16, manila, false, false);
    folder(QStringLiteral("folder_open_sm.png"), 16, 16, manila, true, false);
    folder(QStringLiteral("folder_sh_close_sm.png"), 16, 16, sharedTint, false, true);
    folder(QStringLiteral("folder_sh_open_sm.png"), 16, 16, sharedTint, true, true);
    // These names give the height first: 16x19 is a picture 19 wide and 16 high, the reverse of
    // the arguments here.
    folder(QStringLiteral("folder_close_16x19.png"), 19, 16, manila, false, false);
    folder(QStringLiteral("folder_sh_close_16x19.png"), 19, 16, sharedTint, false, true);
    // The black-and-white folder of deleted and absent items.
    folder(QStringLiteral("folder_close_trash_16x19.png"), 19, 16, manila, false, false);
    // Acts on whatever was added last, so nothing may be added between the trash folder and this
    // line.
    pictures.back().grey = true;
    pictures.push_back({QStringLiteral("recyclebin24x24.png"), 24, 24, drawBin});
    pictures.push_back({QStringLiteral("recyclebin.png"), 32, 32, drawBin});
    pictures.push_back({QStringLiteral("deepstore24x24.png"), 24, 24, drawVault});
    pictures.push_back({QStringLiteral("carrystash24x24.png"), 24, 24, drawCase});
    pictures.push_back({QStringLiteral("carrystash.png"), 32, 32, drawCase});
    pictures.push_back({QStringLiteral("mobilephotos24x24.png"), 24, 24, drawPhone});
    // The module's button among the shell's modules.
    pictures.push_back({QStringLiteral("wunderbar_vault.png"), 25, 25, drawVault});
    pictures.push_back({QStringLiteral("add.png"), 16, 16, drawPlus});
    pictures.push_back({QStringLiteral("help.png"), 16, 16, drawHelp});
    // The window icon, the wizard's flip books and the known folders also
    // where the plug-in runs without the program (its tests).
    addAppIconPictures(pictures);
    addFlipButtonPictures(pictures);
    addKnownFolderPictures(pictures);
    addFileTypePictures(pictures);
    addToolBarPictures(pictures);
    // Wraps a square subject into a tall panel. It returns a function holding its own copies of
    // tint and subject, since the arguments are gone when the picture is drawn.
    const auto panel = [](const QColor& tint, std::function<void(QPainter&, const QRectF&)> subject) {
        return [tint, subject](QPainter& p, const QRectF& box) { drawPanel(p, box, tint, subject); };
    };
    pictures.push_back({QStringLiteral("login/dlg_webdrive.png"), 150, 300, panel(QColor(90, 100, 150), drawVault)});
    pictures.push_back({QStringLiteral("login/dlg_carrystash.png"), 150, 300, panel(QColor(230, 160, 70), drawCase)});
    pictures.push_back({QStringLiteral("login/dlg_security.png"), 150, 300, panel(QColor(250, 210, 90), drawLock)});
    pictures.push_back({QStringLiteral("login/dlgimg_recover.png"), 150, 300, panel(QColor(40, 140, 60), drawRecover)});
    pictures.push_back({QStringLiteral("aboutbox.png"), 505, 330, drawAboutBanner});
    // The small computers; the loop after the next comment makes the large ones. Both pass the
    // same n, so a computer keeps its colours and badge at 24 and at 64 pixels. The two ranges
    // should stay equal, or a number would exist in one size and not in the other.
    for (int n = 1; n <= 63; ++n)
        pictures.push_back({QStringLiteral("computer_icons/%1_sm.png").arg(n), 24, 24,
                            [n](QPainter& p, const QRectF& box) { drawComputer(p, box, n); }});
    // The full-size computers of the icon picker and its preview.
    for (int n = 1; n <= 63; ++n)
        pictures.push_back({QStringLiteral("computer_icons/%1.png").arg(n), 64, 64,
                            [n](QPainter& p, const QRectF& box) { drawComputer(p, box, n); }});
    // Starts at 1 because view 0, the start screen, has a file name of its own and is added after
    // this loop.
    for (int n = 1; n <= 4; ++n)
        pictures.push_back({QStringLiteral("login/mobile_scrn%1.png").arg(n), 170, 250,
                            [n](QPainter& p, const QRectF& box) { drawMobileScreen(p, box, n); }});
    pictures.push_back({QStringLiteral("login/mobile_scrn_iphone.png"), 170, 250,
                        [](QPainter& p, const QRectF& box) { drawMobileScreen(p, box, 0); }});
    for (int n = 1; n <= 3; ++n)
        pictures.push_back({QStringLiteral("login/web_scrn%1.png").arg(n), 200, 190,
                            [n](QPainter& p, const QRectF& box) { drawWebScreen(p, box, n); }});
    return pictures;
}

// Each pixel's grey of its own brightness, the alpha kept.
void toGreys(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        // Reads a line as 32-bit pixels, so the image must have such a format; both callers use
        // premultiplied ARGB.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Premultiplied: the grey of premultiplied channels stays
            // premultiplied by the same alpha.
            const int g = qGray(line[x]);
            // qGray is a weighted mean, (11 r + 16 g + 5 b) / 32, so it cannot exceed the largest
            // channel and therefore not the alpha either. A pixel of 100, 50, 0 at alpha 128
            // becomes 59, 59, 59 at 128.
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
}

} // namespace

// Draws one set, saves it picture by picture and collects the names, then writes the resource
// list. It returns 2 for a wrong number of arguments, 1 for a folder or file that could not be
// made, and 0 otherwise, so the build stops at the first failure.
int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> [files|shell]\n", argv[0]);
        return 2;
    }
    // The word "shell" picks the program's set; without a third argument, or with another word,
    // the plug-in's set is made.
    const bool shellSet = argc == 3 && QString::fromLocal8Bit(argv[2]) == QLatin1String("shell");
    // Shapes on an image need no application object and no display: the
    // build runs this without either (and without the platform plug-in's
    // allocations, which a sanitizer build would report).
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath makes the missing folders on the way and also succeeds when they are there, so a
    // repeated run passes.
    if (!out.mkpath(QStringLiteral("images/computer_icons")) || !out.mkpath(QStringLiteral("images/filetype_icons")) ||
        !out.mkpath(QStringLiteral("images/toolbar_icons")) || !out.mkpath(QStringLiteral("images/login"))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    QString qrc;
    // The list is gathered in memory first, so it can be compared with the one on disk before
    // anything is written.
    QTextStream list(&qrc);
    list << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n";
    // The vector returned here lives until the loop ends, so the reference to each picture stays
    // valid.
    for (const Picture& picture : shellSet ? shellPictures() : allPictures()) {
        QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. Without this fill, the parts a picture leaves
        // unpainted would show whatever was in memory.
        image.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // greys and the save.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // A fresh painter for each picture: pen, brush and other state left by one do not
            // reach the next.
            picture.draw(painter, QRectF(0, 0, picture.width, picture.height));
        }
        if (picture.grey)
            toGreys(image);
        // The same relative path is used for the file on disk and for its entry in the list, which
        // lies in the output folder, so the two agree.
        const QString relative = QStringLiteral("images/") + picture.name;
        // A picture may sit in a folder of its own below "images".
        if (!QFileInfo(out.filePath(relative)).dir().mkpath(QStringLiteral("."))) {
            std::fprintf(stderr, "cannot make the folder of %s\n", qPrintable(out.filePath(relative)));
            return 1;
        }
        // The format is named outright and follows the ending. A name ending in anything but .bmp
        // is saved as PNG.
        const char* format = picture.name.endsWith(QLatin1String(".bmp")) ? "BMP" : "PNG";
        if (!image.save(out.filePath(relative), format)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out.filePath(relative)));
            return 1;
        }
        // With the prefix "/" above, images/add.png becomes :/images/add.png in the program.
        list << "    <file>" << relative << "</file>\n";
    }
    list << "  </qresource>\n</RCC>\n";
    // The stream buffers, so without the flush the string compared and written below could lack
    // its end.
    list.flush();
    // Written last and only when it changed, so that the resource compiler
    // runs again only for a real change.
    QFile file(out.filePath(shellSet ? QStringLiteral("shell_pictures.qrc") : QStringLiteral("files_pictures.qrc")));
    // On a first run the file cannot be opened for reading and the code goes on to write it. When
    // the bytes are equal the run ends here and the file keeps its time stamp.
    if (file.open(QIODevice::ReadOnly) && file.readAll() == qrc.toUtf8())
        return 0;
    // Closed before it is opened again in another mode, as a QFile that is still open refuses
    // that; closing one that never opened does nothing.
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(qrc.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write the resource list\n");
        return 1;
    }
    return 0;
}
