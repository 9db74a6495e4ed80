// Draws the Files plug-in's pictures at build time: every picture is made
// here from shapes, so the plug-in ships no image it did not draw itself.
// Writes the PNG files under the output folder and a resource list
// (files_pictures.qrc) naming each as ":/images/...", which the build
// compiles into the plug-in.
//
// Usage: ov1_files_pictures <output folder>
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

struct Picture {
    QString name; // resource path below ":/images/"
    int width;
    int height;
    std::function<void(QPainter&, const QRectF&)> draw;
    // Drawn in colour, then turned to greys (the black-and-white set).
    bool grey = false;
};

QColor shade(const QColor& colour, int factor)
{
    return factor >= 100 ? colour.lighter(factor) : colour.darker(200 - factor);
}

// A manila folder filling the box; open shows the front flap tilted.
void drawFolder(QPainter& p, const QRectF& box, const QColor& colour, bool open)
{
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal x = box.left();
    const qreal y = box.top();
    p.setPen(QPen(shade(colour, 55), 1.0));
    // The back with its tab.
    QPainterPath back;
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
    can << QPointF(box.left() + w * 0.2, box.top() + h * 0.25) << QPointF(box.left() + w * 0.8, box.top() + h * 0.25)
        << QPointF(box.left() + w * 0.72, box.bottom() - 1) << QPointF(box.left() + w * 0.28, box.bottom() - 1);
    p.drawPolygon(can);
    p.drawRect(QRectF(box.left() + w * 0.12, box.top() + h * 0.13, w * 0.76, h * 0.1));
    for (int i = 1; i <= 2; ++i) {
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
    const QPointF c = box.center() + QPointF(0, 0.5);
    p.drawEllipse(c, w * 0.22, w * 0.22);
    for (int i = 0; i < 4; ++i) {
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
    p.drawRoundedRect(QRectF(box.left() + w * 0.35, box.top() + h * 0.12, w * 0.3, h * 0.2), 2, 2);
    QLinearGradient body(box.topLeft(), box.bottomLeft());
    body.setColorAt(0.0, QColor(230, 160, 70));
    body.setColorAt(1.0, QColor(180, 110, 30));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(box.left() + 2, box.top() + h * 0.3, w - 4, h * 0.6), 3, 3);
}

// Defined below with the other computer pictures.
void drawComputer(QPainter& p, const QRectF& box, int n);

constexpr qreal kPi = 3.14159265358979323846;

// An arrow head at tip pointing along the angle (degrees, 0 = right,
// counter-clockwise as on paper).
void drawArrowHead(QPainter& p, const QPointF& tip, qreal angle, qreal size)
{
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
    drawComputer(p, QRectF(c.x() - s / 2, c.y() - s / 2, s, s), 12);
    const qreal r = s * 0.95;
    const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
    const QColor arrow(12, 137, 211);
    p.setPen(QPen(arrow, 5.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(ring, 100 * 16, 290 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(arrow);
    // The arc ends at 30 degrees; its head points on, round the ring.
    const qreal end = 30.0 * kPi / 180.0;
    drawArrowHead(p, QPointF(c.x() + r * std::cos(end), c.y() - r * std::sin(end)), 120.0, 12);
}

void drawWizardSyncMultiple(QPainter& p, const QRectF& box)
{
    drawWizardPanel(p, box);
    const qreal s = box.width() * 0.4;
    const QRectF top(box.left() + box.width() * 0.08, box.top() + box.height() * 0.12, s, s);
    const QRectF bottom(box.right() - box.width() * 0.08 - s, box.top() + box.height() * 0.5, s, s);
    drawComputer(p, top, 5);
    drawComputer(p, bottom, 23);
    const QColor arrow(12, 137, 211);
    p.setPen(QPen(arrow, 3.0, Qt::SolidLine, Qt::RoundCap));
    const QPointF a(top.right() + 4, top.center().y() + 6);
    const QPointF b(bottom.center().x() + 6, bottom.top() - 6);
    p.drawLine(a, QPointF(b.x(), a.y()));
    p.drawLine(QPointF(b.x(), a.y()), b);
    const QPointF c(bottom.left() - 4, bottom.center().y() - 6);
    const QPointF d(top.center().x() - 6, top.bottom() + 6);
    p.drawLine(c, QPointF(d.x(), c.y()));
    p.drawLine(QPointF(d.x(), c.y()), d);
    p.setPen(Qt::NoPen);
    p.setBrush(arrow);
    drawArrowHead(p, b, 270.0, 9);
    drawArrowHead(p, d, 90.0, 9);
}

void drawWizardRemote(QPainter& p, const QRectF& box)
{
    drawWizardPanel(p, box);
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
    const QRectF phone(box.left() + w * 0.26, box.top() + 1.5, w * 0.48, h - 3);
    p.drawRoundedRect(phone, 3, 3);
    // A tiny landscape on the screen: a photo.
    const QRectF screen = phone.adjusted(2, 3, -2, -4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 190, 250));
    p.drawRect(screen);
    p.setBrush(QColor(70, 160, 70));
    QPolygonF hill;
    hill << screen.bottomLeft() << QPointF(screen.center().x(), screen.center().y() + 1) << screen.bottomRight();
    p.drawPolygon(hill);
    p.setBrush(QColor(250, 220, 60));
    p.drawEllipse(QPointF(screen.left() + screen.width() * 0.7, screen.top() + screen.height() * 0.25), 1.6, 1.6);
}

// Computer icon n (1..63): a monitor whose case colour, screen tint and
// badge vary with n, so neighbouring numbers never look alike.
void drawComputer(QPainter& p, const QRectF& box, int n)
{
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
    const qreal s = inner.height() * 0.55;
    const int place = (n / 4) % 4;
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
        QPolygonF diamond;
        diamond << QPointF(badge.center().x(), badge.top()) << QPointF(badge.right(), badge.center().y())
                << QPointF(badge.center().x(), badge.bottom()) << QPointF(badge.left(), badge.center().y());
        p.drawPolygon(diamond);
        break;
    }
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
    sheet << QPointF(box.left() + w * 0.15, box.top() + 0.5) << QPointF(box.right() - w * 0.15 - fold, box.top() + 0.5)
          << QPointF(box.right() - w * 0.15, box.top() + fold) << QPointF(box.right() - w * 0.15, box.bottom() - 0.5)
          << QPointF(box.left() + w * 0.15, box.bottom() - 0.5);
    p.setPen(QPen(QColor(90, 90, 100), 0.9));
    p.setBrush(QColor(250, 250, 252));
    p.drawPolygon(sheet);
    QPolygonF corner;
    corner << QPointF(box.right() - w * 0.15 - fold, box.top() + 0.5)
           << QPointF(box.right() - w * 0.15 - fold, box.top() + fold) << QPointF(box.right() - w * 0.15, box.top() + fold);
    p.setBrush(QColor(215, 215, 222));
    p.drawPolygon(corner);
    if (type.isEmpty())
        return;
    uint hash = 0;
    for (const QChar c : type)
        hash = hash * 31 + c.unicode();
    const QColor band = QColor::fromHsv(int(hash % 360), 170 + int(hash / 360 % 70), 200);
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRect(QRectF(box.left() + w * 0.15 + 0.5, box.bottom() - h * 0.35, w * 0.7 - 1.0, h * 0.35 - 1.0));
    // The mark: lines of text, a dot or a triangle above the band.
    p.setBrush(band.darker(140));
    const QRectF mark(box.left() + w * 0.3, box.top() + h * 0.3, w * 0.3, h * 0.28);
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

void addFileTypePictures(std::vector<Picture>& pictures)
{
    const char* const types[] = {"ai",   "avi",  "bmp",  "css",  "dll",  "eps",  "exe",  "fla",
                                 "gif",  "htm",  "html", "img",  "jpg",  "js",   "log",  "m4a",
                                 "mp3",  "mpg",  "nef",  "pdf",  "png",  "psd",  "qt",   "swf",
                                 "tif",  "txt",  "wav",  "wma",  "wmf",  "wmv",  "xml",  "zip",
                                 "ppt",  "word", "xcel", "ppt_vista", "word_vista", "excel_vista", "generic"};
    for (const char* type : types) {
        const QString name = QString::fromLatin1(type);
        const QString shown = name == QLatin1String("generic") ? QString() : name;
        auto draw = [shown](QPainter& p, const QRectF& box) { drawFileSheet(p, box, shown); };
        pictures.push_back({QStringLiteral("filetype_icons/icon_%1.png").arg(name), 16, 16, draw});
        pictures.push_back({QStringLiteral("filetype_icons/iconbw_%1.png").arg(name), 16, 16, draw, true});
    }
}

std::vector<Picture> allPictures()
{
    const QColor manila(236, 196, 92);
    const QColor sharedTint(150, 190, 235);
    std::vector<Picture> pictures;
    addWizardPictures(pictures);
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
    folder(QStringLiteral("folder_close_16x19.png"), 19, 16, manila, false, false);
    folder(QStringLiteral("folder_sh_close_16x19.png"), 19, 16, sharedTint, false, true);
    // The black-and-white folder of deleted and absent items.
    folder(QStringLiteral("folder_close_trash_16x19.png"), 19, 16, manila, false, false);
    pictures.back().grey = true;
    pictures.push_back({QStringLiteral("recyclebin24x24.png"), 24, 24, drawBin});
    pictures.push_back({QStringLiteral("recyclebin.png"), 32, 32, drawBin});
    pictures.push_back({QStringLiteral("deepstore24x24.png"), 24, 24, drawVault});
    pictures.push_back({QStringLiteral("carrystash24x24.png"), 24, 24, drawCase});
    pictures.push_back({QStringLiteral("carrystash.png"), 32, 32, drawCase});
    pictures.push_back({QStringLiteral("mobilephotos24x24.png"), 24, 24, drawPhone});
    addFileTypePictures(pictures);
    for (int n = 1; n <= 63; ++n)
        pictures.push_back({QStringLiteral("computer_icons/%1_sm.png").arg(n), 24, 24,
                            [n](QPainter& p, const QRectF& box) { drawComputer(p, box, n); }});
    return pictures;
}

// Each pixel's grey of its own brightness, the alpha kept.
void toGreys(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Premultiplied: the grey of premultiplied channels stays
            // premultiplied by the same alpha.
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Shapes on an image need no application object and no display: the
    // build runs this without either (and without the platform plug-in's
    // allocations, which a sanitizer build would report).
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("images/computer_icons")) || !out.mkpath(QStringLiteral("images/filetype_icons"))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    QString qrc;
    QTextStream list(&qrc);
    list << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n";
    for (const Picture& picture : allPictures()) {
        QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            picture.draw(painter, QRectF(0, 0, picture.width, picture.height));
        }
        if (picture.grey)
            toGreys(image);
        const QString relative = QStringLiteral("images/") + picture.name;
        // A picture may sit in a folder of its own below "images".
        if (!QFileInfo(out.filePath(relative)).dir().mkpath(QStringLiteral("."))) {
            std::fprintf(stderr, "cannot make the folder of %s\n", qPrintable(out.filePath(relative)));
            return 1;
        }
        if (!image.save(out.filePath(relative), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out.filePath(relative)));
            return 1;
        }
        list << "    <file>" << relative << "</file>\n";
    }
    list << "  </qresource>\n</RCC>\n";
    list.flush();
    // Written last and only when it changed, so that the resource compiler
    // runs again only for a real change.
    QFile file(out.filePath(QStringLiteral("files_pictures.qrc")));
    if (file.open(QIODevice::ReadOnly) && file.readAll() == qrc.toUtf8())
        return 0;
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(qrc.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write the resource list\n");
        return 1;
    }
    return 0;
}
