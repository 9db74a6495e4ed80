#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QOvShellInterface;

// Opens the service's account pages in the desktop browser with the user
// signed in, and builds the site's addresses. The shell owns the one object
// and keeps it for the program's life; modules reach it through the shell
// interface. GUI thread.
class QOvWebUtil : public QObject
{
    Q_OBJECT
public:
    // At most this many records go to one "send files" page.
    static constexpr int kMaxSendFiles = 50;

    // The admin host is read from the shell once, here; a null shell
    // leaves it empty, and every seeded page then opens the public site.
    explicit QOvWebUtil(QOvShellInterface* shell, QObject* parent = nullptr);

    // Opens the page; seeded, it first fetches a seed so that the site signs
    // the user in. A failed or unusable seed, or no session or admin host,
    // opens the public site instead. parameters may be null.
    void gotoWeb(const QMap<QString, QString>* parameters, const QString& pageKey, bool seeded = true);
    // The send-files page for the records; more than kMaxSendFiles opens
    // nothing and tells the user so. False when nothing was opened.
    bool sendFiles(const QStringList& fileIds);

    // The signed-in address of the page, empty when the seed is unusable or
    // there is no session to sign it.
    QString webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery) const;
    // The address of a page that needs no sign-in.
    QString redirectUrl(const QString& pageKey) const;

    // The scheme of the admin host's addresses: the "Web/AdminScheme"
    // setting, "http" or "https", https when unset or anything else. The
    // seed and its signed value travel in these addresses.
    static QString adminScheme();
    // Every value put into an address goes through here, so that "/", "?",
    // "#" or "&" in it cannot change the page or add a parameter.
    static QString encodeValue(const QString& value);
    // "&name=value" for each parameter in ascending order of name, both
    // encoded; empty for none.
    static QString querySuffix(const QMap<QString, QString>& parameters);
    // A seed is usable when not empty and not the site's HTML error page.
    static bool isUsableSeed(const QString& seed);
    // The public site's front page, opened when no signed-in page can be.
    static QString fallbackUrl();

private slots:
    void slot_gotoWebSeedRequestFinished(bool bError, QString strSeed);

private:
    static void openAddress(const QString& address);

    QOvShellInterface* m_shell;
    QString m_host;
};
