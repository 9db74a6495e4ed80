/*
 * Looks up, by file extension, the description of a file type and its colour and black-and-white
 * icons. The constructor fills the hash tables from the lists below, and fileTypeRegistry() builds
 * the shared registry at its first call; after that the lookups just read. Keys are stored in
 * lower case without a dot, and the lookups lower the extension they are given to match. An
 * extension that is not listed gives false and leaves the caller's variable as it was.
 * Descriptions and icons are separate tables: "com" and "flac" have a description but no icon.
 */
#include "QOvFileTypes.h"

#include <QImage>
#include <QObject>
#include <QStringList>

namespace {

const char kFileTypeIconFolder[] = ":/images/filetype_icons/";

} // namespace

// The tr() texts are taken once, here, so they stay in the language installed at that moment;
// translators have to be in place before the registry is first used.
QOvFileTypeRegistry::QOvFileTypeRegistry()
    : m_closedFolderIcon(QStringLiteral(":/images/folder_close_16x19.png")),
      m_sharedFolderIcon(QStringLiteral(":/images/folder_sh_close_16x19.png")),
      m_greyFolderIcon(QStringLiteral(":/images/folder_close_trash_16x19.png")),
      m_genericIcon(QStringLiteral(":/images/filetype_icons/icon_generic.png")),
      m_genericBwIcon(QStringLiteral(":/images/filetype_icons/iconbw_generic.png"))
{
    // The size in pixels of the generic picture, read through QImage because a QIcon has no single
    // size of its own; 0 x 0 if the picture cannot be loaded.
    iconSize = QImage(QStringLiteral(":/images/filetype_icons/icon_generic.png")).size();

    // Each description with the extensions it names, comma-separated.
    addDescription(QObject::tr("AI File"), QStringLiteral("ai"));
    addDescription(QObject::tr("AVI Movie Clip"), QStringLiteral("avi"));
    addDescription(QObject::tr("Bitmap Image"), QStringLiteral("bmp"));
    addDescription(QObject::tr("Cascading Style Sheet"), QStringLiteral("css"));
    addDescription(QObject::tr("Application Extension"), QStringLiteral("dll"));
    addDescription(QObject::tr("Encapsulated PostScript Document"), QStringLiteral("eps"));
    addDescription(QObject::tr("Application"), QStringLiteral("exe,com"));
    addDescription(QObject::tr("Flash Authoring File"), QStringLiteral("fla"));
    addDescription(QObject::tr("GIF Image"), QStringLiteral("gif"));
    addDescription(QObject::tr("HTML Document"), QStringLiteral("htm,html"));
    addDescription(QObject::tr("Icon"), QStringLiteral("ico"));
    addDescription(QObject::tr("JPEG Image"), QStringLiteral("jpg,jpeg"));
    addDescription(QObject::tr("JavaScript Fragment"), QStringLiteral("js"));
    addDescription(QObject::tr("Log File"), QStringLiteral("log"));
    addDescription(QObject::tr("MP3 Format Sound"), QStringLiteral("mp3"));
    addDescription(QObject::tr("MPEG4 Music File"), QStringLiteral("m4a"));
    addDescription(QObject::tr("MPEG4 Music File (Protected)"), QStringLiteral("m4b,m4p"));
    addDescription(QObject::tr("MPEG Movie Clip"), QStringLiteral("mpeg,mpg"));
    addDescription(QObject::tr("Nikon Raw Image"), QStringLiteral("nef"));
    addDescription(QObject::tr("Adobe Acrobat Document"), QStringLiteral("pdf"));
    addDescription(QObject::tr("PNG Image"), QStringLiteral("png"));
    addDescription(QObject::tr("PowerPoint Presentation"), QStringLiteral("ppt"));
    addDescription(QObject::tr("Adobe Photoshop Image File"), QStringLiteral("psd"));
    addDescription(QObject::tr("QuickTime Movie"), QStringLiteral("qt,mov"));
    // A text of its own, while the icon is shared with "qt" below.
    addDescription(QObject::tr("MPEG4 Movie"), QStringLiteral("mp4"));
    addDescription(QObject::tr("Flash Movie"), QStringLiteral("swf"));
    addDescription(QObject::tr("TIFF Image"), QStringLiteral("tif,tiff"));
    addDescription(QObject::tr("Text Document"), QStringLiteral("txt"));
    addDescription(QObject::tr("Wave Sound"), QStringLiteral("wav"));
    addDescription(QObject::tr("Windows Media Audio"), QStringLiteral("wma"));
    addDescription(QObject::tr("Windows Metafile Image"), QStringLiteral("wmf"));
    addDescription(QObject::tr("Windows Media Video"), QStringLiteral("wmv"));
    addDescription(QObject::tr("Word Document"), QStringLiteral("doc"));
    addDescription(QObject::tr("Rich Text Document"), QStringLiteral("rtf"));
    addDescription(QObject::tr("Excel Spreadsheet"), QStringLiteral("xls"));
    addDescription(QObject::tr("XML Document"), QStringLiteral("xml"));
    addDescription(QObject::tr("Compressed (zipped) Folder"), QStringLiteral("zip"));
    addDescription(QObject::tr("Compressed Folder"), QStringLiteral("gz"));
    addDescription(QObject::tr("Music File"), QStringLiteral("flac"));
    addDescription(QObject::tr("Word XML Document"), QStringLiteral("docx"));
    addDescription(QObject::tr("Word XML Macro-Enabled Document"), QStringLiteral("docm"));
    addDescription(QObject::tr("Word XML Template"), QStringLiteral("dotx"));
    addDescription(QObject::tr("Word XML Macro-Enabled Template"), QStringLiteral("dotm"));
    addDescription(QObject::tr("Excel XML Spreadsheet"), QStringLiteral("xlsx"));
    addDescription(QObject::tr("Excel XML Macro-Enabled Workbook"), QStringLiteral("xlsm"));
    addDescription(QObject::tr("Excel XML Template"), QStringLiteral("xltx"));
    addDescription(QObject::tr("Excel XML Macro-Enabled Template"), QStringLiteral("xltm"));
    addDescription(QObject::tr("Excel Binary Workbook (BIFF12)"), QStringLiteral("xlsb"));
    addDescription(QObject::tr("Excel XML Macro-Enabled Add-In"), QStringLiteral("xlam"));
    addDescription(QObject::tr("PowerPoint XML Presentation"), QStringLiteral("pptx"));
    addDescription(QObject::tr("PowerPoint Macro-Enabled XML Presentation"), QStringLiteral("pptm"));
    addDescription(QObject::tr("PowerPoint Macro-Enabled XML Template"), QStringLiteral("potm"));
    addDescription(QObject::tr("PowerPoint Macro-Enabled XML Add-In"), QStringLiteral("ppam"));
    addDescription(QObject::tr("PowerPoint XML Show"), QStringLiteral("ppsx"));
    addDescription(QObject::tr("PowerPoint Macro-Enabled XML Show"), QStringLiteral("ppsm"));

    // Icons: key, picture, aliases that share the key's very icons.
    static const struct {
        // In lower case, as the lookups lower what they are asked for; an upper-case key could not
        // be found.
        const char* key;
        // File name without folder and ".png". It has to contain "icon_", from which addIcons()
        // derives the black-and-white name.
        const char* image;
        const char* aliases;
    } kIcons[] = {
        {"ai", "icon_ai", ""},       {"avi", "icon_avi", ""},     {"bmp", "icon_bmp", ""},
        {"css", "icon_css", ""},     {"dll", "icon_dll", ""},     {"eps", "icon_eps", ""},
        {"exe", "icon_exe", ""},     {"fla", "icon_fla", ""},     {"gif", "icon_gif", ""},
        {"htm", "icon_htm", ""},     {"html", "icon_html", ""},   {"ico", "icon_img", ""},
        {"jpg", "icon_jpg", "jpeg"}, {"js", "icon_js", ""},       {"log", "icon_log", ""},
        {"m4a", "icon_m4a", ""},     {"mp3", "icon_mp3", ""},     {"mpg", "icon_mpg", "mpeg"},
        {"nef", "icon_nef", ""},     {"pdf", "icon_pdf", ""},     {"png", "icon_png", ""},
        {"psd", "icon_psd", ""},     {"qt", "icon_qt", "mov,mp4,m4b,m4p"},
        {"swf", "icon_swf", ""},     {"tif", "icon_tif", "tiff"}, {"txt", "icon_txt", ""},
        {"wav", "icon_wav", ""},     {"wma", "icon_wma", ""},     {"wmf", "icon_wmf", ""},
        {"wmv", "icon_wmv", ""},     {"xml", "icon_xml", ""},     {"zip", "icon_zip", "gz"},
        {"ppt", "icon_ppt", ""},     {"doc", "icon_word", "rtf"}, {"xls", "icon_xcel", ""},
        {"pptx", "icon_ppt_vista", ""},   {"pptm", "icon_ppt_vista", ""},   {"potm", "icon_ppt_vista", ""},
        {"ppam", "icon_ppt_vista", ""},   {"ppsx", "icon_ppt_vista", ""},   {"ppsm", "icon_ppt_vista", ""},
        {"docx", "icon_word_vista", ""},  {"docm", "icon_word_vista", ""},  {"dotx", "icon_word_vista", ""},
        {"dotm", "icon_word_vista", ""},  {"xlsx", "icon_excel_vista", ""}, {"xlsm", "icon_excel_vista", ""},
        {"xltx", "icon_excel_vista", ""}, {"xltm", "icon_excel_vista", ""}, {"xlsb", "icon_excel_vista", ""},
        {"xlam", "icon_excel_vista", ""},
    };
    for (const auto& entry : kIcons)
        addIcons(QLatin1String(entry.key), QLatin1String(entry.image), QLatin1String(entry.aliases));
}

// "TXT" is found as "txt", while ".txt" is not, since the dot is not removed. A null description
// pointer asks just whether the extension is known.
bool QOvFileTypeRegistry::fileTypeDescription(const QString& extension, QString* description) const
{
    const auto found = m_descriptions.constFind(extension.toLower());
    if (found == m_descriptions.constEnd())
        return false;
    if (description)
        *description = found.value();
    return true;
}

// Takes the bare extension, not a whole file name: "pdf" is found, "report.pdf" is not. On false
// the icon is untouched and the caller has to choose a substitute; a null icon pointer asks just
// whether there is one.
bool QOvFileTypeRegistry::iconForFileName(const QString& extension, bool blackAndWhite, QIcon* icon) const
{
    // addIcons() fills both tables with the same keys, so the flag changes which picture comes
    // back but not whether one is found.
    const QHash<QString, QIcon>& icons = blackAndWhite ? m_bwIcons : m_colourIcons;
    const auto found = icons.constFind(extension.toLower());
    if (found == icons.constEnd())
        return false;
    if (icon)
        *icon = found.value();
    return true;
}

void QOvFileTypeRegistry::addDescription(const QString& description, const QString& keys)
{
    // The pieces are not trimmed: "exe, com" would store " com" with its blank, which a lookup for
    // "com" misses. A key added twice keeps the later description.
    for (const QString& key : keys.split(QLatin1Char(',')))
        m_descriptions.insert(key, description);
}

void QOvFileTypeRegistry::addIcons(const QString& key, const QString& imageName, const QString& aliases)
{
    const QString colourPath = QLatin1String(kFileTypeIconFolder) + imageName + QStringLiteral(".png");
    // Works on a copy, since replace() changes the string itself and the colour path is still
    // needed. For "icon_jpg" the colour path is ":/images/filetype_icons/icon_jpg.png" and this
    // one ":/images/filetype_icons/iconbw_jpg.png"; the folder part survives because "icons/" does
    // not contain "icon_".
    const QString bwPath = QString(colourPath).replace(QStringLiteral("icon_"), QStringLiteral("iconbw_"));
    const QIcon colour(colourPath);
    const QIcon bw(bwPath);
    m_colourIcons.insert(key, colour);
    m_bwIcons.insert(key, bw);
    // split() turns an empty string into one empty piece, so without this return a file with no
    // extension would be given an icon.
    if (aliases.isEmpty())
        return;
    // Aliases share the key's icon objects, so that a view caching pictures
    // by icon draws each picture once.
    for (const QString& alias : aliases.split(QLatin1Char(','))) {
        // For "qt" with "mov,mp4,m4b,m4p" this makes five keys in each table for one colour and
        // one black-and-white icon.
        m_colourIcons.insert(alias, colour);
        m_bwIcons.insert(alias, bw);
    }
}

QOvFileTypeRegistry& fileTypeRegistry()
{
    // Built at the first call rather than at program start, because the icons need the application
    // object and the texts its translators.
    static QOvFileTypeRegistry registry;
    return registry;
}
