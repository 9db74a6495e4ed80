#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// Writes "log.zip", the archive a log upload carries: each file deflated at
// zlib's default level, named by its path inside the data directory ("ov1.log",
// "audit.<time>/dump.fs.xml"), stamped with its local modification time. A
// folder adds its files one level deep, by name ignoring case. Any thread.
class QOvLogZip
{
public:
    // False, and no archive left behind, when a file cannot be read or the
    // archive cannot be written, or when stopped (asked between chunks, so
    // that a huge log does not hold up the end of its thread); error then
    // says why.
    static bool write(const QString& zipPath, const QString& dataDir, const QStringList& paths,
                      QString* error = nullptr, const std::function<bool()>& stopped = {});
    // The entry name of a file: its path below dataDir in "/" form, or its
    // file name when it lies elsewhere.
    static QString entryName(const QString& dataDir, const QString& filePath);
};
