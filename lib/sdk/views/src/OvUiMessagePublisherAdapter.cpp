#include "OvUiMessagePublisherAdapter.h"

#include "OvFsUiMessagePublisher.h"

namespace OVIMPL {

namespace {

// The program answers each message once ("" when no button was chosen) and
// holds the object only until then, so the object frees itself after
// passing the answer on; the engine's listener stays the engine's.
class OvUiMessageAnswer : public OV::OvFsUiMessagePublisher::Listener {
public:
    explicit OvUiMessageAnswer(OvUiMessagePublisher::Listener* listener) : m_listener(listener) {}

    void handleResponse(const wchar_t* clickedButtonText) override
    {
        m_listener->handleResponse(clickedButtonText ? OvString(clickedButtonText) : OvString());
        delete this;
    }

private:
    OvUiMessagePublisher::Listener* m_listener;
};

} // namespace

OvUiMessagePublisherAdapter::OvUiMessagePublisherAdapter(OV::OvFsUiMessagePublisher* publisher)
    : m_publisher(publisher)
{
}

void OvUiMessagePublisherAdapter::showMessage(const OvString& title, const OvString& text, const OvString& buttons,
                                              Listener* listener)
{
    OvUiMessageAnswer* answer = listener ? new OvUiMessageAnswer(listener) : nullptr;
    m_publisher->showMessage(title.c_str(), text.c_str(), buttons.c_str(), answer);
}

} // namespace OVIMPL
