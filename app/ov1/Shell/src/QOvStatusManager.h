#pragma once

#include <QObject>

// Stands in for the shell's status manager: the sync signals the status bar
// follows. Owned by the shell manager; GUI thread.
class QOvStatusManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvStatusManager(QObject* parent);

signals:
    void sig_syncStart();
    void sig_syncComplete();
    void sig_syncStatusChange();
};
