#pragma once

#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "QOvFakeCore.h"
#include "QOvSdkManager.h"

// The shell's core replaced by the fake core for the shell's tests,
// installed for its lifetime: the SDK manager's objects come from here (the
// notification policy is the core's own), and the test reaches them through
// the pointers kept below. The manager owns and deletes them; the session
// stays the test's.
class QOvFakeSdkCore : public QOvSdkCoreFactory
{
public:
    // The client the manager gets. With sessionOnConnect its connect()
    // reports a session from the event loop, as a start that reached a
    // server would; with echo every call and log line is also printed to
    // standard output as it happens (for a child process that ends abruptly).
    class Client : public QOvFakeClient
    {
    public:
        Client(QOvFakeCallLog* log, QOvFakeSdkCore* core) : QOvFakeClient(log), m_core(core) {}
        int connect() override
        {
            const int code = QOvFakeClient::connect();
            if (m_core->sessionOnConnect) {
                // Gone with the client, so no session reaches a deleted manager.
                QTimer::singleShot(0, &m_context, [this] { raiseSessionCreated(m_core->session.get()); });
            }
            return code;
        }
        int checkpointDatabases() override
        {
            echo("checkpointDatabases()");
            return QOvFakeClient::checkpointDatabases();
        }
        void log(int level, const wchar_t* text) override
        {
            QOvFakeClient::log(level, text);
            echo("log: " + textForEcho(text));
        }

    private:
        static QByteArray textForEcho(const wchar_t* text)
        {
            QString result;
            for (; text && *text; ++text)
                result += QChar(static_cast<char16_t>(*text));
            return result.toUtf8();
        }
        void echo(const QByteArray& line)
        {
            if (!m_core->echo)
                return;
            std::printf("%s\n", line.constData());
            std::fflush(stdout);
        }
        QOvFakeSdkCore* m_core;
        QObject m_context;
    };

    QOvFakeSdkCore() : session(std::make_unique<QOvFakeSession>(&calls, L"user@example.com", L"Dana", 42))
    {
        QOvSdkCoreFactory::install(this);
    }
    ~QOvFakeSdkCore() override { QOvSdkCoreFactory::install(nullptr); }

    OV::OvClient* createClient(OV::OvThreadNotificationPolicy* policy) override
    {
        this->policy = policy;
        client = new Client(&calls, this);
        client->setAnswers(clientVersion, L"2.1.0.7.20260101", 6);
        client->setDetectedProxy(detectedProxyHost, detectedProxyPort);
        return client;
    }
    OV::OvManualAuthHandler* createManualAuthHandler() override
    {
        authHandler = new QOvFakeAuthHandler(&calls);
        return authHandler;
    }
    OV::OvAuthInfo* createAuthInfo() override { return new QOvFakeAuthInfo; }
    OV::OvQuotaModule* createQuotaModule() override
    {
        quotaModule = new QOvFakeQuotaModule(&calls);
        return quotaModule;
    }
    OV::OvSharingModule* createSharingModule() override
    {
        sharingModule = new QOvFakeSharingModule(&calls);
        return sharingModule;
    }

    // What the client answers, set before the manager starts.
    OV::OvVersion clientVersion;
    std::wstring detectedProxyHost;
    int detectedProxyPort = 0;
    bool sessionOnConnect = false;
    bool echo = false;
    QOvFakeCallLog calls;
    std::unique_ptr<QOvFakeSession> session;
    OV::OvThreadNotificationPolicy* policy = nullptr;
    Client* client = nullptr;
    QOvFakeAuthHandler* authHandler = nullptr;
    QOvFakeQuotaModule* quotaModule = nullptr;
    QOvFakeSharingModule* sharingModule = nullptr;
};
