/*
 * Holds the process-wide limits for peers, such as login delays and connection counts, as one set
 * of values behind a mutex. configure builds a complete new set and set puts it in place as a
 * whole, while get hands out a copy. A caller of get therefore never sees half of one
 * configuration and half of another.
 */
#include "OvPeerLimits.h"

#include <mutex>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.connection");
std::mutex s_lock;
OvPeerLimits::Values s_values;

uint32_t readCount(const OvConfigElement& section, const wchar_t* name, uint32_t dflt)
{
    // Read as signed so that a negative setting is caught instead of becoming a huge unsigned one;
    // 0 passes. The default makes the same trip and has to fit in an int32_t.
    const int32_t value = section.getIntAttribute(name, false, static_cast<int32_t>(dflt));
    if (value < 0)
        OV_THROW(OvInvalidConfigException(
            ovInvalidConfigMessage(OvString(L"peer_limits ") + name + L" must not be negative", L"default")));
    return static_cast<uint32_t>(value);
}
} // namespace

OvPeerLimits& OvPeerLimits::instance()
{
    static OvPeerLimits* s_instance = new OvPeerLimits(); // kept until process exit
    return *s_instance;
}

OvPeerLimits::OvPeerLimits() : OvConfigListener(L"OvPeerLimits", true) {}

OvPeerLimits::Values OvPeerLimits::get()
{
    std::lock_guard<std::mutex> guard(s_lock);
    return s_values;
}

void OvPeerLimits::set(const Values& values)
{
    std::lock_guard<std::mutex> guard(s_lock);
    s_values = values;
}

void OvPeerLimits::configure(const OvConfigElement& root)
{
    // Starts from a fresh Values, not from the limits in force, so a missing section or attribute
    // brings back the default. A negative count throws before set is reached and leaves the old
    // limits in place.
    Values values;
    if (const OvConfigElement* section = root.getChild(L"peer_limits", false)) {
        values.loginDeadlineSeconds = readCount(*section, L"login_deadline_seconds", values.loginDeadlineSeconds);
        values.preLoginMaxBodyBytes = readCount(*section, L"prelogin_max_body_bytes", values.preLoginMaxBodyBytes);
        values.freeLoginFailures = readCount(*section, L"free_login_failures", values.freeLoginFailures);
        values.freeLoginFailureNames =
            readCount(*section, L"free_login_failure_names", values.freeLoginFailureNames);
        values.loginFailureDelayMs = readCount(*section, L"login_failure_delay_ms", values.loginFailureDelayMs);
        values.loginFailureMaxDelayMs =
            readCount(*section, L"login_failure_max_delay_ms", values.loginFailureMaxDelayMs);
        values.loginFailureForgetSeconds =
            readCount(*section, L"login_failure_forget_seconds", values.loginFailureForgetSeconds);
        values.maxChannelsPerConnection = readCount(*section, L"max_channels", values.maxChannelsPerConnection);
        values.maxConnections = readCount(*section, L"max_connections", values.maxConnections);
        values.maxConnectionsPerAddress =
            readCount(*section, L"max_connections_per_address", values.maxConnectionsPerAddress);
        values.maxPendingOutputBytes =
            readCount(*section, L"max_pending_output_bytes", values.maxPendingOutputBytes);
    }
    set(values);
}
