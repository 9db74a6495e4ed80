#pragma once

#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <QVector>

#include "QOvTrayIcon.h"

// The desktop's tray as the tests see it: what the icon was told, and the
// user's clicks sent back through its signals.
class QOvRecordingTrayIcon : public QOvTrayIcon
{
public:
    struct Balloon
    {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
        int timeoutMs;
    };

    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void setImage(const QString& name) override { image = name; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setContextMenu(QMenu* value) override { menu = value; }
    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs) override
    {
        balloons.push_back({title, text, icon, timeoutMs});
    }

    bool visible = false;
    QString image;
    QString toolTip;
    QMenu* menu = nullptr;
    QVector<Balloon> balloons;
};
