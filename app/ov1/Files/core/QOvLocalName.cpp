#include "QOvLocalName.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

namespace {

// The characters the engine never writes into a local name.
const QString& localNameInvalidChars()
{
    static const QString chars = QStringLiteral("/?<>\\:*|\"");
    return chars;
}

} // namespace

QString QOvLocalName::fromAccountName(const QString& accountName)
{
    if (accountName.isEmpty() || accountName == QLatin1String("."))
        return QStringLiteral("_");
    if (accountName == QLatin1String(".."))
        return QStringLiteral("__");
    QString name = accountName;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isNull() || c.isSurrogate() || localNameInvalidChars().contains(c))
            name[i] = QLatin1Char('_');
    }
    return name;
}

QString QOvLocalName::childPath(const QString& directory, const QString& localName)
{
    if (directory.isEmpty() || localName.isEmpty() || localName == QLatin1String(".") ||
        localName == QLatin1String("..") || localName.contains(QLatin1Char('/')) ||
        localName.contains(QChar(0)))
        return QString();
    const QString base = QDir::cleanPath(QDir(directory).absolutePath());
    const QString child = QDir::cleanPath(base + QLatin1Char('/') + localName);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!child.startsWith(prefix) || child.size() <= prefix.size() || child.indexOf(QLatin1Char('/'), prefix.size()) >= 0)
        return QString();
    return child;
}

void QOvLocalName::dropExecuteBits(const QString& path)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111))
        ::chmod(native.constData(), info.st_mode & 07666);
}
