/*
 * Runs the shared file-type registry through three checks. A table of extensions is looked up for
 * description and icon, icons are then compared by cache key, and finally the pictures that need
 * no extension are drawn at the registry's own icon size. The lookups report success by their
 * return value and hand the result out through a pointer, so both are checked.
 */
#include <QIcon>
#include <QTest>

#include "QOvFileTypes.h"
#include "QOvGuiTest.h"

// The file-type table: descriptions and icons by extension, in any case,
// aliases sharing their key's icons, and the fixed folder and generic
// pictures.
class QOvFileTypesTest : public QObject
{
    Q_OBJECT

private slots:
    void lookupsByExtension()
    {
        const QOvFileTypeRegistry& types = fileTypeRegistry();
        const struct {
            const char* extension;
            const char* description; // null: no description
            bool icon;
        } cases[] = {
            {"MP4", "MPEG4 Movie", true},
            {"mp4", "MPEG4 Movie", true},
            {"m4p", "MPEG4 Music File (Protected)", true},
            {"Docx", "Word XML Document", true},
            {"xlsb", "Excel Binary Workbook (BIFF12)", true},
            {"gz", "Compressed Folder", true},
            {"flac", "Music File", false},
            {"com", "Application", false},
            {".txt", nullptr, false},
            {"unknown", nullptr, false},
            {"", nullptr, false},
        };
        for (const auto& c : cases) {
            // The sentinel proves that a failed lookup leaves the caller's string alone: for
            // "unknown" the call returns false and the text still reads "untouched".
            QString description = QStringLiteral("untouched");
            const bool known = types.fileTypeDescription(QString::fromLatin1(c.extension), &description);
            QVERIFY2(known == (c.description != nullptr), c.extension);
            QVERIFY2(description == (c.description ? QString::fromLatin1(c.description) : QStringLiteral("untouched")),
                     c.extension);
            // Both icon sets must agree on whether an extension has an icon. "flac" has a
            // description but no icon in either.
            for (bool bw : {false, true}) {
                QIcon icon;
                QVERIFY2(types.iconForFileName(QString::fromLatin1(c.extension), bw, &icon) == c.icon, c.extension);
                QVERIFY2(icon.isNull() != c.icon, c.extension);
                // A QIcon that is not null can still render nothing, so a pixmap is drawn wherever
                // an icon is expected.
                if (c.icon)
                    QVERIFY2(!icon.pixmap(types.iconSize).isNull(), c.extension);
            }
        }
    }

    // Aliases are the key's very icons (one picture drawn once); other
    // types, and the two sets of one type, differ.
    void aliasesShareTheirKeysIcons()
    {
        const QOvFileTypeRegistry& types = fileTypeRegistry();
        // Copies of one QIcon share a cache key, while icons built separately differ even with
        // equal pixels. Equal keys therefore mean the same icon, not a lookalike.
        auto key = [&types](const char* extension, bool bw) {
            QIcon icon;
            types.iconForFileName(QString::fromLatin1(extension), bw, &icon);
            return icon.cacheKey();
        };
        for (bool bw : {false, true}) {
            for (const char* alias : {"MP4", "mov", "m4b", "m4p"})
                QCOMPARE(key(alias, bw), key("qt", bw));
            QCOMPARE(key("jpeg", bw), key("jpg", bw));
            QCOMPARE(key("rtf", bw), key("doc", bw));
            QCOMPARE(key("tiff", bw), key("tif", bw));
        }
        QVERIFY(key("qt", false) != key("qt", true));
        QVERIFY(key("txt", false) != key("pdf", false));
        QVERIFY(key("pptx", false) != key("ppt", false));
    }

    void fixedPictures()
    {
        const QOvFileTypeRegistry& types = fileTypeRegistry();
        QCOMPARE(types.iconSize, QSize(16, 16));
        for (const QIcon& icon : {types.folderIcon(false), types.folderIcon(true), types.sharedFolderIconOf(),
                                  types.genericFileIcon(false), types.genericFileIcon(true)})
            QVERIFY(!icon.pixmap(types.iconSize).isNull());
        QVERIFY(types.folderIcon(false).cacheKey() != types.folderIcon(true).cacheKey());
        // The black-and-white set is grey: no pixel has a colour.
        const QImage grey = types.genericFileIcon(true).pixmap(types.iconSize).toImage();
        // The bounds come from the image itself, so a pixmap larger than 16 by 16 is still covered
        // whole. Alpha is not compared.
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x) {
                const QRgb p = grey.pixel(x, y);
                QVERIFY(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
            }
    }
};

OV1_GUI_TEST(QOvFileTypesTest)
#include "QOvFileTypesTest.moc"
