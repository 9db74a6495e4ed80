/*
 * Finds the keyboard letter in each entry's text and groups texts by it, so that a group of two or
 * more is reported as a clash.
 */
#include "QOvMnemonics.h"

#include <QAction>
#include <QMap>
#include <QMenu>

QChar ov1Mnemonic(const QString& text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        // Skipping both characters keeps the second from starting a mnemonic: "A&&&B" gives 'B'.
        if (text.at(i + 1) == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text.at(i + 1).toUpper();
    }
    return QChar();
}

QStringList ov1MnemonicClashes(const QStringList& texts)
{
    QMap<QChar, QStringList> byLetter;
    for (const QString& text : texts) {
        const QChar letter = ov1Mnemonic(text);
        if (!letter.isNull())
            byLetter[letter] << text;
    }
    QStringList clashes;
    // QMap iterates in key order, so the lines come out sorted by letter whatever the order of the
    // texts.
    for (auto it = byLetter.cbegin(); it != byLetter.cend(); ++it) {
        if (it.value().size() > 1)
            clashes << QStringLiteral("%1: %2").arg(it.key()).arg(it.value().join(QStringLiteral(" | ")));
    }
    return clashes;
}

QStringList ov1VisibleMenuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (action->isVisible() && !action->isSeparator())
            texts << action->text();
    }
    return texts;
}
