/*
 * Finds the object that connects channels: an installed one, or else a built-in one whose methods
 * connect nothing, so that callers need no null test.
 */
#include "OvChannelConnector.h"

#include <atomic>

#include "OvLog.h"
#include "OvMessageChannel.h"
#include "OvServerAddr.h"

OvLogger* OvChannelConnector::s_plog = ovGetLogger(L"framework.connection.manager");

namespace {
std::atomic<OvChannelConnector*> s_channelConnectorInstalled{nullptr};
}

OvChannelConnector& OvChannelConnector::instance()
{
    static OvChannelConnector s_builtIn;
    OvChannelConnector* installed = s_channelConnectorInstalled.load();
    return installed ? *installed : s_builtIn;
}

// Returns the connector it replaces, null when the built-in one was in use; passing null brings
// the built-in one back.
OvChannelConnector* OvChannelConnector::install(OvChannelConnector* connector)
{
    return s_channelConnectorInstalled.exchange(connector);
}

void OvChannelConnector::connectChannel(const OvServerAddr& address, OvMessageChannel&, bool, int, OvLoginHandler*)
{
    OV_LOG(s_plog, 5, L"No connection manager: channel to " << address.getText() << L" not connected");
}

OvConnection* OvChannelConnector::replaceConnection(OvConnection&, const OvServerAddr&, OvMessageChannel&, bool)
{
    return nullptr;
}

void OvChannelConnector::initiateConnection(OvConnection&, bool) {}
