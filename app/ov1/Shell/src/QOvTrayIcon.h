#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;

// The notification-area icon as the tray manager uses it, so that the tests
// can stand in for the desktop's tray: what is shown, with which picture and
// tooltip, which balloons, and the user's clicks coming back as signals.
class QOvTrayIcon : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // image: a resource name, ":/images/systray.png" and the like.
    virtual void setImage(const QString& image) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setContextMenu(QMenu* menu) = 0;
    virtual void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs) = 0;

signals:
    void sig_activated(QSystemTrayIcon::ActivationReason reason);
    void sig_messageClicked();
};

// The real one, on Qt's system tray icon.
class QOvSystemTrayIcon : public QOvTrayIcon
{
    Q_OBJECT
public:
    explicit QOvSystemTrayIcon(QObject* parent);

    void show() override;
    void hide() override;
    bool isVisible() const override;
    void setImage(const QString& image) override;
    void setToolTip(const QString& text) override;
    void setContextMenu(QMenu* menu) override;
    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs) override;

private:
    QSystemTrayIcon* m_icon;
};
