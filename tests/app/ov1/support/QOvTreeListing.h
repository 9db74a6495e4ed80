// A folder's tree as sorted lines for a comparison: each folder below root
// as "path/", each other entry as "path=" and what fileText says of it, by
// path relative to root. Links are listed, never followed.
#pragma once

#include <functional>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>
#include <QStringList>

inline QStringList qovTreeListing(const QString& root, const std::function<QString(const QString&)>& fileText)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            entries << relative + QLatin1Char('/');
        else
            entries << relative + QLatin1Char('=') + fileText(path);
    }
    entries.sort();
    return entries;
}
