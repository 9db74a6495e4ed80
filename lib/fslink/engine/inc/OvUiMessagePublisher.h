// The message boxes the engine asks the application to show. The engine
// declares it; the client API adapts the application's own publisher to it.
// Called on the engine's "fs" thread; the answer may come on any thread.
#pragma once

#include "OvString.h"

class OvUiMessagePublisher {
public:
    // The text of the button the user chose.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void handleResponse(const OvString& answer) = 0;
    };

    virtual ~OvUiMessagePublisher() = default;

    // buttons: the button texts joined by ';' ("Ok;Retry later"). listener
    // (may be null, not owned) hears the answer; it outlives the message.
    virtual void showMessage(const OvString& title, const OvString& text, const OvString& buttons,
                             Listener* listener) = 0;
};
