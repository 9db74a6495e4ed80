// What a channel needs of whoever manages connections: to attach it to a
// connection for an address and start connecting, to replace a connection
// lost while it was being set up, and two settings (reconnect back-off,
// whether a proxy is configured). The connection manager, which lives above
// this module, derives from it and installs itself; until then this base
// serves: it connects nothing and never retries.
#pragma once

#include <cstdint>

class OvConnection;
class OvLoginHandler;
class OvLogger;
class OvMessageChannel;
class OvServerAddr;

class OvChannelConnector {
public:
    OvChannelConnector() = default;
    virtual ~OvChannelConnector() = default;
    OvChannelConnector(const OvChannelConnector&) = delete;
    OvChannelConnector& operator=(const OvChannelConnector&) = delete;

    // The installed connector, else the built-in one. install returns the one
    // it replaces (null for the built-in); null goes back to the built-in.
    static OvChannelConnector& instance();
    static OvChannelConnector* install(OvChannelConnector* connector);

    // Finds or makes the connection for the address (shared by its text, or
    // private), attaches the channel (its setConnection, the connection's
    // addChannel) and starts connecting, after delaySeconds when above 0.
    // The login override, when given, answers the connection's login.
    virtual void connectChannel(const OvServerAddr& address, OvMessageChannel& channel, bool shared,
                                int delaySeconds, OvLoginHandler* loginOverride);
    // Replaces the lost connection, for the channel, by a new one of its
    // socket class entered under the address: the channel is attached to it
    // and the lost one's setup state moved over. Null when it cannot.
    virtual OvConnection* replaceConnection(OvConnection& lost, const OvServerAddr& address,
                                            OvMessageChannel& channel, bool shared);
    // Connects by the given route.
    virtual void initiateConnection(OvConnection& connection, bool throughProxy);

    // Whether a channel doubles its reconnect delay after each loss.
    virtual bool isBackoffReconnect() { return false; }
    virtual bool isProxyConfigured() { return false; }

    static OvLogger* s_plog;
};
