#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

class QMenu;

// Menus read from the keyboard: the letters that Alt or a menu's own key
// press picks, so that a test can find two entries of one menu sharing a
// letter (the first key then only moves the highlight).

// The mnemonic of an entry's text ("Cu&t" gives 'T'), upper case; a null
// QChar when the text has none ("&&" is a plain ampersand).
QChar ov1Mnemonic(const QString& text);
// One line per letter that two or more of the texts share, naming them
// ("N: &New Folder | Se&nd File"); empty when every letter is unique.
QStringList ov1MnemonicClashes(const QStringList& texts);
// The texts of the menu's entries as it shows them: visible, separators
// left out.
QStringList ov1VisibleMenuTexts(const QMenu* menu);
