#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The shell's argument table: the arguments file (built-in, or the one
// `xmlfile` names) overridden by the command line. Filled once while the
// application is built, read-only afterwards. GUI thread.
class QOvShellArguments
{
public:
    // The built-in arguments file.
    static const char* const kDefaultXmlFile;

    // Fills the table from a program's arguments (the program name first).
    // "-key=value" or "-key"; items not starting with "-" are ignored.
    void parseCommandLine(const QStringList& arguments);
    // Reads an arguments file into the table; the first fault shows a
    // warning box and stops the reading, keeping what came before it.
    // False when it stopped on a fault.
    bool readArgumentsXml(const QString& fileName);

    // The value, or a null string when the key is absent.
    QString argument(const QString& key) const { return m_table.value(key); }
    // The key is present (also with an empty value).
    bool hasArgument(const QString& key) const { return m_table.contains(key); }
    const QHash<QString, QString>& table() const { return m_table; }

private:
    QHash<QString, QString> m_table;
};
