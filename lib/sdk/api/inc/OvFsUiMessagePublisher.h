// Shows the local folder sync engine's message boxes: implemented by the
// program and registered with the local folder sync module. Called on an
// engine thread; the program may show the box later, on its own thread.
#pragma once

namespace OV {

class OvFsUiMessagePublisher {
public:
    // Hears the answer to one message.
    class Listener {
    public:
        // The text of the chosen button; an empty text when the box closed
        // without one. Called once: the listener frees itself in this call,
        // so the program must not use it afterwards.
        virtual void handleResponse(const wchar_t* clickedButtonText) = 0;
        virtual ~Listener() = default;
    };

    // buttons: the button texts separated by ';' ("Ok;Retry later").
    // listener: null when no answer is wanted.
    virtual void showMessage(const wchar_t* title, const wchar_t* text, const wchar_t* buttons,
                             Listener* listener) = 0;
    virtual ~OvFsUiMessagePublisher() = default;
};

} // namespace OV
