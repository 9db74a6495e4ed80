#pragma once

#include <QObject>
#include <QString>

class QOvShellInterface;

// Stands in for the shell's web links: pages are named by key and not opened
// yet. Created at the end of the shell's start; GUI thread.
class QOvWebUtil : public QObject
{
    Q_OBJECT
public:
    QOvWebUtil(QOvShellInterface* shell, QObject* parent);

    void openWebPage(const QString& pageKey);
    QString webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery) const;

private:
    QOvShellInterface* m_shell;
};
