// The metrics endpoint: when the "metrics" section gives a port, every client
// that connects receives all metrics of all providers as "path=value" lines,
// then the connection closes. No request is read. It listens on the loopback
// address unless the section names another ("address"), since the figures
// describe the process to anyone who can connect. Owns the uptime provider,
// so "gauge:/uptime" counts from the moment the manager is built. Started and
// stopped by the lifecycle manager; connections are served on the event loop.
#pragma once

#include <cstdint>
#include <memory>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvString.h"
#include "OvUptimeMetricProvider.h"

class OvLogger;

class OvMetricConnectionManager : public OvLifecycleListener, public OvConfigListener {
public:
    static OvMetricConnectionManager& instance();

    // registerListener: false keeps a test's own instance away from the
    // configuration manager.
    explicit OvMetricConnectionManager(bool registerListener = true);
    ~OvMetricConnectionManager() override;

    void configure(const OvConfigElement& root) override;

    void initialize() override;
    // A port that cannot be opened is fatal for the process (ovFatal).
    void start() override;
    void stop() override;
    void cleanup() override;

    bool isListening() const { return m_listening; }
    // The bound port while listening, else 0.
    uint16_t getListenPort() const;
    // The bound address's IP text while listening, else empty.
    OvString getListenAddress() const;

    // The full listing a client receives, one "path=value\n" line per metric
    // in provider registration order.
    static std::string renderMetrics();

    static OvLogger* s_plog;

private:
    class Acceptor;

    int m_port = 0;
    OvString m_address;
    bool m_listening = false;
    std::unique_ptr<Acceptor> m_acceptor;
    OvUptimeMetricProvider m_uptime;
};
