#pragma once

#include <QString>
#include <QStringList>

// The application's widget style and style sheet as the styles dialog
// chooses them, and the sheets it offers: the built-in ones in the resource
// folder ":/qss/qss" and the user's in "qss" under the shell's data
// directory. A sheet's name is its file name without ".qss"; sheets are
// read and written as Latin-1, so any bytes load. GUI thread.
class QOvStyleChoice
{
public:
    // userSheetFolder: where the user's sheets are kept and saved.
    explicit QOvStyleChoice(const QString& userSheetFolder);

    // The entry that means no style sheet.
    static QString noneText();
    // The widget styles offered: the platform's and the shell's own "Plastique".
    static QStringList styleKeys();
    // "Plastique" is the shell's style; any other name the platform's. The
    // application's palette becomes the style's standard one. False when no
    // such style exists (nothing changes then).
    static bool applyStyle(const QString& name);

    QString userSheetFolder() const;
    QStringList builtInSheets() const;
    QStringList userSheets() const;
    bool isBuiltIn(const QString& name) const;
    QString sheetPath(const QString& name) const;
    // Empty for the none text and for a sheet that cannot be read.
    QString readSheet(const QString& name) const;
    // Refused for built-in sheets and the none text; creates the folder.
    bool writeSheet(const QString& name, const QString& text) const;
    // Writes text as Latin-1 to a file the user chose; false when it fails.
    static bool writeSheetFile(const QString& path, const QString& text);

    QString styleName;
    QString sheetName;
    bool edited = false;

private:
    QString m_userSheetFolder;
    QStringList m_builtInSheets;
};
