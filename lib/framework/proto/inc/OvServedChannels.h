// The channel types each end of a connection creates when its peer asks: a
// client end (this side connected) and a server end (this side accepted) each
// have their own list, read from the "served_channels" section
// (<channel type="..." role="client|server"/>). A type not listed is refused,
// so a peer can never make this process instantiate an arbitrary registered
// class. Created on first use, kept until process exit.
#pragma once

#include <set>

#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvString.h"

class OvConfigElement;

class OvServedChannels : public OvConfigListener {
public:
    static OvServedChannels& instance();

    // Replaces both lists. A role other than "client" or "server" throws
    // OvInvalidConfigException.
    void configure(const OvConfigElement& root) override;

    void allow(bool clientEnd, const OvString& type);
    void clear();
    bool isServed(bool clientEnd, const OvString& type);

private:
    OvServedChannels();

    ACE_Thread_Mutex m_lock;
    std::set<OvString> m_client;
    std::set<OvString> m_server;
};
