/*
 * Turns a network probe into one client status: a missing network is reported at once, otherwise a
 * connection test against webHost decides between a connection error and missing proxy
 * information.
 */
#include "OvNetworkCheck.h"

#include <utility>

#include "OvClientStatus.h"
#include "OvNetworkProbe.h"

void OvNetworkCheck::run(OvNetworkProbe& probe, const std::string& webHost, std::function<void(int32_t)> report,
                         int port)
{
    if (!probe.isNetworkAvailable()) {
        report(OvClientStatus::NETWORK_UNAVAILABLE);
        return;
    }
    // A host reached directly means no proxy is needed.
    auto proxyRequired = [report = std::move(report)](bool reached) {
        report(reached ? OvClientStatus::CONNECT_ERROR : OvClientStatus::PROXY_INFORMATION_NEEDED);
    };
    probe.testConnection(std::move(proxyRequired), kTimeoutSeconds, port, webHost);
}
