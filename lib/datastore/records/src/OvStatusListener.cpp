/*
 * Passes status events on to statusChanged, ignores other platform events and detaches itself when
 * destroyed.
 */
#include "OvStatusListener.h"

#include "OvStatusEvent.h"

OvStatusListener::~OvStatusListener() { detach(); }

bool OvStatusListener::acceptsEvent(OvPlatformEvent* event) { return dynamic_cast<OvStatusEvent*>(event) != nullptr; }

void OvStatusListener::handleEvent(OvPlatformEvent* event)
{
    if (auto* status = dynamic_cast<OvStatusEvent*>(event))
        statusChanged(status);
}
