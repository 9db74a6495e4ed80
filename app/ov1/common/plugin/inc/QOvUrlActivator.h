#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Runs the small command URLs of status-bar links and modules. The shell
// provides the implementation; modules reach it through their shell interface.
class QOvUrlActivator : public QObject
{
    Q_OBJECT
public:
    explicit QOvUrlActivator(QObject* parent = nullptr);

    virtual bool activate(const QUrl& url) = 0;
    // Whether activate would handle the URL, without doing anything.
    virtual bool canActivate(const QUrl& url) = 0;
    virtual bool hasModule(const QString& name) = 0;
};
