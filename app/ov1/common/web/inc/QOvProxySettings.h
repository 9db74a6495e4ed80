#pragma once

#include <QString>

// The user's web proxy: the "HttpProxy" group of the application's default
// settings object (organisation and application names set by the program).
// The password is the exception: the settings file is plain text that
// backups and support copies carry along, so the password lives in a file of
// its own beside it that only the user can read or write, and it is never
// logged. Read and written on the GUI thread.
struct QOvProxySettings
{
    bool enabled = false;  // a proxy is used
    bool automatic = true; // with enabled: detected; without: entered by hand
    QString hostname;
    int port = 8080; // 0 when the stored text is no number
    QString username;
    QString password;
    QString domain;

    // Empty when an enabled record can be handed to the core as it is; else
    // the reason, one line for the log that never holds the password. A
    // record that is not enabled has nothing to hand over and no reason.
    // An automatic record is checked after detection filled in what it found.
    QString unusableReason() const;

    bool operator==(const QOvProxySettings& other) const;
    bool operator!=(const QOvProxySettings& other) const { return !(*this == other); }
};

// The stored record, the defaults above for what is missing; the password
// from its own file (empty when there is none).
QOvProxySettings readProxySettings();

// Stores the record: the six keys in the group, the password in its own
// file, created readable by the user alone and replaced whole (an empty
// password removes the file). False when the settings file or the password
// could not be stored; what could be stored is.
bool writeProxySettings(const QOvProxySettings& settings);

// Counts this process's saves of the record, so that a reader keeping a
// copy (the web requests) reads it again only after a save.
int proxySettingsGeneration();

// The password's file: "<settings file's base name>.proxy-password" in the
// settings file's folder.
QString proxyPasswordFilePath();
