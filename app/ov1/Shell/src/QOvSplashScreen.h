#pragma once

#include <QPixmap>
#include <QSplashScreen>
#include <QString>

// The splash window shown while the shell starts: the picture, the current
// step's message and the version, in white.
class QOvSplashScreen : public QSplashScreen
{
    Q_OBJECT
public:
    QOvSplashScreen(const QPixmap& pixmap, const QString& version);

    void setVersion(const QString& version);

    QString message() const { return m_message; }
    QString version() const { return m_version; }

protected:
    void drawContents(QPainter* painter) override;

private slots:
    void slot_messageChanged(const QString& message);

private:
    QString m_message;
    QString m_version;
};
