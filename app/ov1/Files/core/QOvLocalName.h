#pragma once

#include <QString>

// Names from the account as they may appear on this computer's disk, and
// the checks a path built from them passes before the plug-in touches it.
// The naming rules are the sync engine's own, asked of the client API, so
// a file fetched here is named as the engine names it in a sync folder.
// Any thread.
class QOvLocalName
{
public:
    // The engine's local name: "" and "." become "_", ".." becomes "__",
    // and each of / ? < > \ : * | " NUL and a lone surrogate becomes "_".
    // Never empty, never a parent, the folder itself or a path.
    static QString fromAccountName(const QString& accountName);
    // The number-th name a further item of that local name takes beside
    // the first, by the engine's naming of copies: the name itself for 0,
    // then "report (1).txt", "report (2).txt" ...; empty past the engine's
    // last candidate.
    static QString conflictName(const QString& localName, int number);
    // directory + "/" + name when the name is a single component that keeps
    // the result strictly inside directory (both made absolute and clean);
    // empty otherwise. Nothing on disk is asked.
    static QString childPath(const QString& directory, const QString& localName);
    // Empty when target lies strictly inside root with no link, and no file
    // in place of a folder, on the way (the engine's check, asked of the
    // disk now); otherwise one line saying why.
    static QString checkTarget(const QString& root, const QString& target);

    // A file fetched from the account is data: the regular file at path
    // loses its execute bits. The file is changed through a descriptor
    // opened without following a link, so a link, a pipe or a device
    // standing there is left alone (false).
    static bool dropExecuteBits(const QString& path);
    // The same for a file that must lie below root: each folder on the way
    // down from root is opened without following a link, so nothing a link
    // points at is ever changed. False, with why, for a target outside
    // root, a link on the way, or no regular file at the end.
    static bool dropExecuteBitsBelow(const QString& root, const QString& path, QString* why);
};
