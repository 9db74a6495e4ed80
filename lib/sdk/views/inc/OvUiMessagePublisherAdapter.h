// Shows the engine's message boxes through the program's publisher. Owned
// by the local folder sync module; called on the engine's "fs" thread.
#pragma once

#include "OvString.h"
#include "OvUiMessagePublisher.h"

namespace OV {
class OvFsUiMessagePublisher;
}

namespace OVIMPL {

class OvUiMessagePublisherAdapter : public OvUiMessagePublisher {
public:
    // publisher: the program's (not owned, required).
    explicit OvUiMessagePublisherAdapter(OV::OvFsUiMessagePublisher* publisher);

    // With a listener, the program gets a new answer object that passes the
    // answer on once and then frees itself; without one, null.
    void showMessage(const OvString& title, const OvString& text, const OvString& buttons,
                     Listener* listener) override;

private:
    OV::OvFsUiMessagePublisher* m_publisher;
};

} // namespace OVIMPL
