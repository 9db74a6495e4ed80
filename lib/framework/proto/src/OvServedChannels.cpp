/*
 * Keeps two process-wide sets of channel type names, one for the client end and one for the server
 * end, and answers whether a type is listed for an end. Configuration replaces both sets at once,
 * while single additions last until the next replacement or clearing. One member lock guards both
 * sets, and a type is refused until something lists it.
 */
#include "OvServedChannels.h"

#include <vector>

#include <ace/Guard_T.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLog.h"

namespace {
ACE_Thread_Mutex s_servedChannelsCreationLock;
OvLogger* s_plog = ovGetLogger(L"framework.protochannel");
} // namespace

OvServedChannels& OvServedChannels::instance()
{
    static OvServedChannels* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_servedChannelsCreationLock);
    if (!s_instance)
        s_instance = new OvServedChannels(); // kept until process exit
    return *s_instance;
}

OvServedChannels::OvServedChannels() : OvConfigListener(L"OvServedChannels") {}

void OvServedChannels::configure(const OvConfigElement& root)
{
    // Parsing fills local sets, so a bad role throws before the swap and the former lists stay in
    // force. Without a served_channels section both lists become empty.
    std::set<OvString> client;
    std::set<OvString> server;
    if (const OvConfigElement* section = root.getChild(L"served_channels")) {
        std::vector<const OvConfigElement*> entries;
        section->getChildren(L"channel", entries, false);
        for (const OvConfigElement* entry : entries) {
            const OvString type = entry->getAttribute(L"type", true);
            const OvString role = entry->getAttribute(L"role", true);
            if (role == L"client")
                client.insert(type);
            else if (role == L"server")
                server.insert(type);
            else
                OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"bad channel role " + role, L"default")));
        }
    }
    // The guard is destroyed before the local sets, so the old entries are freed after the lock is
    // released.
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_client.swap(client);
    m_server.swap(server);
}

void OvServedChannels::allow(bool clientEnd, const OvString& type)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    (clientEnd ? m_client : m_server).insert(type);
}

void OvServedChannels::clear()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_client.clear();
    m_server.clear();
}

bool OvServedChannels::isServed(bool clientEnd, const OvString& type)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    const std::set<OvString>& list = clientEnd ? m_client : m_server;
    return list.count(type) != 0;
}
