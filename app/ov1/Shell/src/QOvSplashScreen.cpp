/*
 * Draws the splash text itself: showMessage's signal stores each step in m_message, and
 * drawContents paints that and the version over the picture.
 */
#include "QOvSplashScreen.h"

#include <QApplication>
#include <QFont>
#include <QPainter>

QOvSplashScreen::QOvSplashScreen(const QPixmap& pixmap, const QString& version) : QSplashScreen(pixmap)
{
    // Connected before the first showMessage, or "Loading..." would never reach m_message.
    connect(this, &QSplashScreen::messageChanged, this, &QOvSplashScreen::slot_messageChanged);
    // The alignment and colour have no effect on the painting: drawContents uses its own position
    // and pen.
    showMessage(tr("Loading..."), Qt::AlignLeft, Qt::black);
    if (!version.isEmpty())
        setVersion(version);
}

void QOvSplashScreen::setVersion(const QString& version)
{
    m_version = tr("Version %1").arg(version);
    repaint();
}

void QOvSplashScreen::slot_messageChanged(const QString& message)
{
    m_message = message;
}

void QOvSplashScreen::drawContents(QPainter* painter)
{
    painter->save();
    painter->setPen(Qt::white);
    QFont font(QApplication::font().family(), 8, QFont::Normal, false);
    font.setStyleHint(QFont::SansSerif);
    painter->setFont(font);
    painter->drawText(40, 100, m_message);
    painter->drawText(rect().adjusted(0, 0, -15, -15), Qt::AlignRight | Qt::AlignBottom, m_version);
    painter->restore();
}
