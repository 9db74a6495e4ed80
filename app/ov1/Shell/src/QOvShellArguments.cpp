#include "QOvShellArguments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>
#include <QtGlobal>

#include "QOvBoxSeam.h"

const char* const QOvShellArguments::kDefaultXmlFile = ":xml/ov1.xml";

namespace {

// The one secret among the arguments (an unattended first start's login).
const QString kPasswordKey = QStringLiteral("password");

void showArgumentsFault(const QString& text)
{
    QOvBoxSeam::show(QOvBoxSeam::Warning, nullptr, QCoreApplication::translate("QOvShellApplication", "Error"),
                     text, QMessageBox::Ok);
}

// A file that only its owner (this user) can read may carry a password;
// the built-in resources carry none.
bool isPrivateToUser(const QString& fileName)
{
    if (fileName.startsWith(QLatin1Char(':')))
        return true;
    struct stat st;
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return false;
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
}

} // namespace

void QOvShellArguments::parseCommandLine(const QStringList& arguments)
{
    QHash<QString, QString> commandLine;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& item = arguments[i];
        if (!item.startsWith(QLatin1Char('-')))
            continue;
        const QString text = item.mid(1);
        const int equals = text.indexOf(QLatin1Char('='));
        if (equals > 0)
            commandLine.insert(text.left(equals), text.mid(equals + 1));
        else
            commandLine.insert(text, QStringLiteral(""));
    }
    // The command line is readable by every local user: a password there
    // is refused, and the value never reaches a log.
    if (commandLine.remove(kPasswordKey) > 0)
        qWarning("QOvShellArguments: the password argument is ignored on the command line; "
                 "give it in an arguments file that only you can read");

    const QString xmlFile = commandLine.contains(QStringLiteral("xmlfile"))
                                ? commandLine.value(QStringLiteral("xmlfile"))
                                : QString::fromLatin1(kDefaultXmlFile);
    readArgumentsXml(xmlFile);
    for (auto it = commandLine.cbegin(); it != commandLine.cend(); ++it)
        m_table.insert(it.key(), it.value());
}

bool QOvShellArguments::readArgumentsXml(const QString& fileName)
{
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        showArgumentsFault(QStringLiteral("Failed to load xml file '%1'").arg(fileName));
        return false;
    }
    const bool mayHoldPassword = isPrivateToUser(fileName);

    // Streamed from the file: a large file is read only up to its first
    // fault, and nesting costs no recursion here.
    QXmlStreamReader xml(&file);
    bool rootSeen = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!rootSeen) {
            if (xml.name() != QLatin1String("ov1_args")) {
                showArgumentsFault(QStringLiteral("Invalid root element in xml file '%1'").arg(fileName));
                return false;
            }
            rootSeen = true;
            continue;
        }
        if (xml.name() != QLatin1String("arg")) {
            showArgumentsFault(QStringLiteral("Invalid child element (%1') in xml file '%2'")
                                   .arg(xml.name().toString(), fileName));
            return false;
        }
        const QXmlStreamAttributes attributes = xml.attributes();
        const QString key = attributes.value(QLatin1String("key")).toString();
        if (key.isEmpty()) {
            showArgumentsFault(QStringLiteral("Empty key found in xml file '%1'").arg(fileName));
            return false;
        }
        if (key == kPasswordKey && !mayHoldPassword) {
            qWarning("QOvShellArguments: the password argument is ignored: '%s' can be read by other users",
                     qPrintable(fileName));
        } else {
            // A missing value is an empty one, never a null (absent) one.
            QString value = attributes.value(QLatin1String("value")).toString();
            m_table.insert(key, value.isNull() ? QStringLiteral("") : value);
        }
        // Only the element itself is read, nothing inside it.
        xml.skipCurrentElement();
    }
    if (xml.hasError()) {
        showArgumentsFault(QStringLiteral("Failed to read xml file '%1'").arg(fileName));
        return false;
    }
    if (!rootSeen) {
        // An empty or comment-only file has no root element at all.
        showArgumentsFault(QStringLiteral("Failed to read xml file '%1'").arg(fileName));
        return false;
    }
    return true;
}
