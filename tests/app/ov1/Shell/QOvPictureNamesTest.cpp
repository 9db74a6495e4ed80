// Every picture the GUI's code names loads from the program's resources:
// the names are read from the sources themselves, so that a picture named
// anywhere later is checked too, and loaded from the shell's own resources
// and the Files plug-in's (its library loaded as the shell loads it).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "QOvGuiTest.h"

namespace {

// Names the code makes with a number, and the numbers it makes them with.
// A new numbered name fails the walk until it is listed here.
const QMap<QString, QStringList>& numberedNames()
{
    static const QMap<QString, QStringList> names = [] {
        const auto range = [](const QString& pattern, int last) {
            QStringList expanded;
            for (int n = 1; n <= last; ++n)
                expanded << QString(pattern).arg(n);
            return expanded;
        };
        QMap<QString, QStringList> table;
        // The tree's computers and the icon picker's (QOvComputerIconsModel
        // joins its folder, "%1", with the number, "%2").
        table.insert(QStringLiteral("computer_icons/%1_sm.png"), range(QStringLiteral("computer_icons/%1_sm.png"), 63));
        table.insert(QStringLiteral("%1/%2_sm.png"), range(QStringLiteral("computer_icons/%1_sm.png"), 63));
        table.insert(QStringLiteral("%1/%2.png"), range(QStringLiteral("computer_icons/%1.png"), 63));
        // The wizard's picture books.
        table.insert(QStringLiteral("login/mobile_scrn%1.png"), range(QStringLiteral("login/mobile_scrn%1.png"), 4));
        table.insert(QStringLiteral("login/web_scrn%1.png"), range(QStringLiteral("login/web_scrn%1.png"), 3));
        return table;
    }();
    return names;
}

// The picture names below ":/images/" that the sources of the GUI name.
// Unexpandable names go to *unknown.
QStringList namedPictures(const QString& sourceRoot, QStringList* unknown)
{
    // ":/images/..." anywhere (a literal, a rich text's <img src>).
    const QRegularExpression rooted(QStringLiteral(":/images/([A-Za-z0-9_/%.]*)"));
    // A literal naming a picture below ":/images/" (a table's "recyclebin.png").
    const QRegularExpression relative(QStringLiteral("\"([A-Za-z0-9_/%]+\\.(?:png|bmp))\""));
    // The file types' table names each type's colour picture; its grey twin
    // is "iconbw_".
    const QRegularExpression fileType(QStringLiteral("\"(icon_[a-z_]+)\""));
    QSet<QString> names;
    QDirIterator it(sourceRoot, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The build's drawing program makes the pictures; it names them all.
        if (path.contains(QLatin1String("/pictures/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        QStringList tokens;
        for (auto m = rooted.globalMatch(text); m.hasNext();)
            tokens << m.next().captured(1);
        for (auto m = relative.globalMatch(text); m.hasNext();)
            tokens << m.next().captured(1);
        for (auto m = fileType.globalMatch(text); m.hasNext();) {
            const QString name = m.next().captured(1);
            names << QStringLiteral("filetype_icons/%1.png").arg(name)
                  << QStringLiteral("filetype_icons/%1.png").arg(QString(name).replace(0, 5, QStringLiteral("iconbw_")));
        }
        for (const QString& token : qAsConst(tokens)) {
            // A folder the code joins names to, a comment's "...", or an
            // image button's suffix: each full name is made elsewhere.
            if (token.isEmpty() || token.endsWith(QLatin1Char('/')) || token.contains(QLatin1String("..")) ||
                token.startsWith(QLatin1Char('_')))
                continue;
            if (token.contains(QLatin1Char('%'))) {
                if (numberedNames().contains(token))
                    names += QSet<QString>(numberedNames()[token].cbegin(), numberedNames()[token].cend());
                else
                    *unknown << token + QStringLiteral(" (") + path + QLatin1Char(')');
                continue;
            }
            // No extension: an image button's base, which takes its four
            // states' pictures.
            if (!token.contains(QLatin1Char('.'))) {
                for (const char* state : {"_normal", "_hover", "_pressed", "_disabled"})
                    names << token + QLatin1String(state) + QStringLiteral(".png");
                continue;
            }
            names << token;
        }
    }
    QStringList sorted(names.cbegin(), names.cend());
    sorted.sort();
    return sorted;
}

// How many different colours the image holds.
int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

} // namespace

class QOvPictureNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The plug-in's resources register as its library loads, as in the
        // program; its module object is never made.
        m_files.setFileName(QStringLiteral(OV1_FILES_PLUGIN));
        QVERIFY2(m_files.load(), qPrintable(m_files.errorString()));
    }

    void everyNamedPictureLoads()
    {
        QStringList unknown;
        const QStringList names = namedPictures(QStringLiteral(OV1_SOURCE_DIR), &unknown);
        QVERIFY2(unknown.isEmpty(), qPrintable(QStringLiteral("numbered names the walk cannot expand: ") +
                                               unknown.join(QStringLiteral(", "))));
        // The walk read the code: the Edit commands, the tray's states, the
        // tool bar and the computers are among what it found.
        for (const char* name : {"cut.png", "copy.png", "paste.png", "systray_nearquota.png",
                                 "toolbar_icons/toolbar_sendfile.png", "computer_icons/63_sm.png",
                                 "filetype_icons/iconbw_word_vista.png", "status_stop_task_hover.png"})
            QVERIFY2(names.contains(QLatin1String(name)), name);
        QStringList missing;
        for (const QString& name : names) {
            const QImage image(QStringLiteral(":/images/") + name);
            if (image.isNull())
                missing << name;
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no picture for: ") + missing.join(QStringLiteral(", "))));
    }

    // Each of the tray's pictures is the program's icon with its state's
    // mark: the icon's upper left part as the window icon has it (grey
    // when offline), a mark of the state's colour in the lower right.
    void trayPicturesAreTheIconWithTheStatesMark()
    {
        const QImage icon = QImage(QStringLiteral(":/images/appicon32.png")).convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!icon.isNull());
        const struct {
            const char* name;
            bool grey;
            QColor mark; // the mark's main colour; invalid for none
        } states[] = {{"systray", false, QColor()},
                      {"systray_activity", false, QColor(46, 160, 67)},
                      {"systray_nearquota", false, QColor(250, 190, 30)},
                      {"systray_overquota", false, QColor(210, 40, 40)},
                      {"systray_offline", true, QColor(90, 90, 96)}};
        for (const auto& state : states) {
            const QImage tray = QImage(QStringLiteral(":/images/%1.png").arg(QLatin1String(state.name)))
                                    .convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!tray.isNull(), state.name);
            QCOMPARE(tray.size(), icon.size());
            // Not a plain square: transparent corners, many colours.
            QVERIFY2(qAlpha(tray.pixel(0, 0)) == 0, state.name);
            QVERIFY2(colourCount(tray) > 20, state.name);
            int same = 0;
            int total = 0;
            for (int y = 0; y < 13; ++y) {
                for (int x = 0; x < 13; ++x) {
                    const QRgb want = icon.pixel(x, y);
                    const QRgb got = tray.pixel(x, y);
                    ++total;
                    if (state.grey ? (qAlpha(got) == qAlpha(want) && qRed(got) == qGreen(got) && qGreen(got) == qBlue(got))
                                   : got == want)
                        ++same;
                }
            }
            QVERIFY2(same == total, qPrintable(QStringLiteral("%1: %2 of %3 pixels of the icon").arg(state.name).arg(same).arg(total)));
            if (!state.mark.isValid())
                continue;
            bool markFound = false;
            for (int y = 16; y < 32 && !markFound; ++y) {
                for (int x = 16; x < 32 && !markFound; ++x) {
                    const QColor c = QColor::fromRgb(tray.pixel(x, y));
                    markFound = qAbs(c.red() - state.mark.red()) < 8 && qAbs(c.green() - state.mark.green()) < 8 &&
                                qAbs(c.blue() - state.mark.blue()) < 8;
                }
            }
            QVERIFY2(markFound, state.name);
        }
    }

private:
    QPluginLoader m_files;
};

OV1_GUI_TEST(QOvPictureNamesTest)
#include "QOvPictureNamesTest.moc"
