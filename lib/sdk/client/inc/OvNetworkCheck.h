// The client's network check, run after its connection to the service
// failed, to tell the user what to do: no network at all (107), or a public
// web host that is not reachable directly either, so a proxy must be set up
// (108), or one that is, so the service itself was the trouble (100).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class OvNetworkProbe;

class OvNetworkCheck {
public:
    static constexpr int kTimeoutSeconds = 5;
    static constexpr int kPort = 443;

    // report hears one status, on the probe's thread when the test
    // connection runs. webHost and port: the public web host the client
    // tries (a setting of the client).
    static void run(OvNetworkProbe& probe, const std::string& webHost, std::function<void(int32_t)> report,
                    int port = kPort);
};
