#pragma once

#include <QString>

// Names from the account as they may appear on this computer's disk, by the
// sync engine's own rule, so a file fetched here is named as the engine
// names it in a sync folder: "" and "." become "_", ".." becomes "__", and
// each of / ? < > \ : * | " NUL and a lone surrogate becomes "_". The result
// is never empty and never names a parent, the folder itself or a path.
class QOvLocalName
{
public:
    static QString fromAccountName(const QString& accountName);
    // directory + "/" + name when the name is a single component that keeps
    // the result strictly inside directory (both made absolute and clean);
    // empty otherwise. Nothing on disk is asked.
    static QString childPath(const QString& directory, const QString& localName);
    // A file fetched from the account is data: the regular file at path
    // loses its execute bits (a link is left alone).
    static void dropExecuteBits(const QString& path);
};
