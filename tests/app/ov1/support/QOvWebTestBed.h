#pragma once

#include <memory>
#include <string>

#include <QString>

#include "QOvFakeCore.h"
#include "QOvFakeShell.h"
#include "QOvOpenedUrls.h"
#include "QOvTestWebSite.h"

// What the web requests and the widgets built on them are tested against: a
// fake shell signed in (user 12, "Ann Lee") whose admin host is the loopback
// site, plain http, no proxy, and the desktop browser replaced by a list of
// the addresses opened. One per test; the GUI thread.
class QOvWebTestBed
{
public:
    // Empties the application's settings under the organization name (the
    // proxy password's file too), then starts the site.
    bool start(const QString& organization);
    // Replaces the session; the shell keeps using the new one.
    void signIn(int userId, const std::wstring& displayName);

    QOvTestWebSite site;
    QOvFakeCallLog calls;
    std::unique_ptr<QOvFakeSession> session;
    QOvFakeShell shell;
    QOvOpenedUrls opened;
};
