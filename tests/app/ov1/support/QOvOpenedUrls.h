#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Takes the place of the desktop browser for its lifetime: every http and
// https address the code asks QDesktopServices to open is kept here instead,
// and announced for a test that must answer what the opening leads to.
class QOvOpenedUrls : public QObject
{
    Q_OBJECT
public:
    QOvOpenedUrls();
    ~QOvOpenedUrls() override;

    // From now until this object goes, "file" addresses (local files the
    // code hands to the desktop to open) are kept too.
    void captureLocalFiles();

    const QList<QUrl>& urls() const { return m_urls; }
    void clear() { m_urls.clear(); }

public slots:
    void open(const QUrl& url);

signals:
    void opened(const QUrl& url);

private:
    QList<QUrl> m_urls;
    bool m_localFiles = false;
};
