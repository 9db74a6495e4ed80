#include "OvMetricEventAggregator.h"

#include <string>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvLog.h"
#include "OvPlatformEventTypes.h"

OvLogger* OvMetricEventAggregator::s_plog = ovGetLogger(L"framework.metric.event_aggregator");

namespace {

ACE_Thread_Mutex s_metricEventAggregatorCreationLock;

const wchar_t* const kAuthResults[] = {
    L"success",          L"failed_unknown_user",      L"failed_password",   L"failed_disabled_user",
    L"failed_error",     L"failed_too_many_failures", L"failed_capabilities", L"failed_unverified",
    L"failed_connection", L"failed_proxy_connection", L"failed_proxy_auth", L"failed_proxy_auth_ntlm",
};

const wchar_t* const kTransferStates[] = {L"receive_started", L"received", L"send_started", L"sent"};

constexpr uint16_t kVolumeOpCount = 8;

OvPath component(const OvString& text) { return OvPath(text); }

// What a peer named itself (agent name, host information) as one metric
// name component: cut to a bounded length, and its path separators replaced,
// so that one name cannot make a deep tree of counters.
constexpr size_t kMaxAgentText = 128;
OvPath peerComponent(const OvString& text)
{
    OvString kept = text.size() <= kMaxAgentText ? text : text.substr(0, kMaxAgentText);
    for (wchar_t& c : kept) {
        if (c == L'/' || c == L'\\' || c < 0x20)
            c = L'_';
    }
    return OvPath(kept);
}

// Failed logins come from peers nobody has identified: what they call
// themselves is not theirs to turn into counters, so all of them count under
// this one name.
const wchar_t* const kUnauthenticated = L"unauthenticated";

} // namespace

OvMetricEventAggregator& OvMetricEventAggregator::instance()
{
    static OvMetricEventAggregator* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_metricEventAggregatorCreationLock);
    if (!s_instance)
        s_instance = new OvMetricEventAggregator(); // kept until process exit
    return *s_instance;
}

OvMetricEventAggregator::OvMetricEventAggregator() : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr))
{
    attach();
}

// No delivery may run on a half-destroyed aggregator.
OvMetricEventAggregator::~OvMetricEventAggregator() { detach(); }

bool OvMetricEventAggregator::acceptsEvent(OvPlatformEvent* event)
{
    return dynamic_cast<OvUserEvent*>(event) != nullptr;
}

const wchar_t* OvMetricEventAggregator::authResultName(uint32_t result)
{
    return result < sizeof kAuthResults / sizeof kAuthResults[0] ? kAuthResults[result] : nullptr;
}

void OvMetricEventAggregator::handleEvent(OvPlatformEvent* event)
{
    const auto* user = dynamic_cast<const OvUserEvent*>(event);
    if (!user)
        return;
    const OvPath agent = peerComponent(user->getAuthToken().getAgentName());

    if (const auto* login = dynamic_cast<const OvLoginEvent*>(event)) {
        // A result without a name counts under "/auth" by its number rather
        // than vanishing.
        const wchar_t* name = authResultName(login->getAuthResult());
        const OvPath stop(L"/auth");
        OvPath path = stop;
        path.append(component(name ? OvString(name) : std::to_wstring(login->getAuthResult())));
        if (login->getAuthResult() == 0) {
            path.append(agent);
            path.append(peerComponent(user->getAuthToken().getAgentHostInfo()));
        } else {
            path.append(component(kUnauthenticated));
        }
        incrementCounters(path, stop);
        return;
    }

    if (const auto* file = dynamic_cast<const OvFileEvent*>(event)) {
        const uint16_t state = file->getTransferState();
        const OvPath stop(L"/network/files");
        OvPath incoming(L"/network/files/incoming");
        incoming.append(agent);
        OvPath outgoing(L"/network/files/outgoing");
        outgoing.append(agent);
        switch (state) {
        case 0: incrementGauges(incoming, stop); break;
        case 1: decrementGauges(incoming, stop); break;
        case 2: incrementGauges(outgoing, stop); break;
        case 3: decrementGauges(outgoing, stop); break;
        default: break;
        }
        OvPath path = stop;
        if (state < sizeof kTransferStates / sizeof kTransferStates[0])
            path.append(component(kTransferStates[state]));
        path.append(agent);
        incrementCounters(path, stop);
        return;
    }

    if (const auto* volume = dynamic_cast<const OvVolumeEvent*>(event)) {
        const OvPath stop(L"/volume");
        OvPath path = stop;
        path.append(component(std::to_wstring(volume->getVolumeId())));
        if (volume->getVolumeOp() < kVolumeOpCount)
            path.append(component(volumeOpName(volume->getVolumeOp())));
        if (volume->getMilliseconds() != 0) {
            path.append(component(L"ms_log10"));
            path.append(component(log10Bucket(volume->getMilliseconds())));
        }
        path.append(agent);
        incrementCounters(path, stop);
    }
}
