/*
 * Lists and applies Qt styles, and reads and writes style sheets by name. Built-in sheets are
 * listed once, at construction, from the resource folder; the user's are listed from disk at each
 * call. sheetPath maps a name to either folder, so readSheet serves both kinds, while writeSheet
 * refuses built-in names and thus writes only to the user's folder.
 */
#include "QOvStyleChoice.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "QOvPlastiqueStyle.h"

namespace {

const char* const kBuiltInSheetFolder = ":/qss/qss";

QStringList sheetNamesIn(const QString& folder)
{
    QStringList names;
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name);
    // Only the last suffix is dropped: "dark.v2.qss" becomes "dark.v2", to which sheetPath can add
    // ".qss" again.
    for (const QFileInfo& file : files)
        names << file.completeBaseName();
    return names;
}

} // namespace

QOvStyleChoice::QOvStyleChoice(const QString& userSheetFolder)
    : m_userSheetFolder(userSheetFolder), m_builtInSheets(sheetNamesIn(QLatin1String(kBuiltInSheetFolder)))
{
    sheetName = m_builtInSheets.contains(QStringLiteral("Simple")) ? QStringLiteral("Simple") : noneText();
}

QString QOvStyleChoice::noneText()
{
    return QCoreApplication::translate("QOvStyleChoice", "(None)");
}

QStringList QOvStyleChoice::styleKeys()
{
    QStringList keys = QStyleFactory::keys();
    // QOvPlastiqueStyle is created directly, not by the factory, so its key may be missing from
    // the factory's list.
    if (!keys.contains(QStringLiteral("Plastique")))
        keys << QStringLiteral("Plastique");
    keys.sort(Qt::CaseInsensitive);
    return keys;
}

bool QOvStyleChoice::applyStyle(const QString& name)
{
    QStyle* style = name == QStringLiteral("Plastique") ? new QOvPlastiqueStyle : QStyleFactory::create(name);
    // The factory returns null for a name it does not know; the current style and palette then
    // stay.
    if (!style)
        return false;
    // The application takes ownership of the style and deletes the one before.
    QApplication::setStyle(style);
    // Every role counts as set: otherwise the roles a style leaves at their
    // defaults are filled from the previous palette, not the style's own.
    QPalette palette = style->standardPalette();
    palette.resolve(0xffffffffu);
    QApplication::setPalette(palette);
    return true;
}

QString QOvStyleChoice::userSheetFolder() const
{
    return m_userSheetFolder;
}

QStringList QOvStyleChoice::builtInSheets() const
{
    return m_builtInSheets;
}

QStringList QOvStyleChoice::userSheets() const
{
    return sheetNamesIn(m_userSheetFolder);
}

bool QOvStyleChoice::isBuiltIn(const QString& name) const
{
    return m_builtInSheets.contains(name);
}

QString QOvStyleChoice::sheetPath(const QString& name) const
{
    // A built-in name wins: a user sheet of the same name is listed by userSheets but cannot be
    // read through here.
    const QString folder = isBuiltIn(name) ? QLatin1String(kBuiltInSheetFolder) : m_userSheetFolder;
    return folder + QLatin1Char('/') + name + QStringLiteral(".qss");
}

QString QOvStyleChoice::readSheet(const QString& name) const
{
    if (name.isEmpty() || name == noneText())
        return QString();
    QFile file(sheetPath(name));
    // A sheet that cannot be opened reads as empty, just like "(None)".
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // With the length: the QByteArray overload stops at the first NUL byte.
    const QByteArray bytes = file.readAll();
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

bool QOvStyleChoice::writeSheet(const QString& name, const QString& text) const
{
    // A name is a file name in the folder, never a way out of it.
    if (name.isEmpty() || name == noneText() || isBuiltIn(name) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name == QStringLiteral("..") || name == QStringLiteral("."))
        return false;
    if (!QDir().mkpath(m_userSheetFolder))
        return false;
    return writeSheetFile(sheetPath(name), text);
}

bool QOvStyleChoice::writeSheetFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Latin-1, as readSheet decodes it.
    const QByteArray bytes = text.toLatin1();
    return file.write(bytes) == bytes.size();
}
