// The message of the exception a call throws, for assertions on exact texts.
#pragma once

#include <gtest/gtest.h>

#include "OvException.h"

// Runs f and returns the message of the E it throws; records a test failure
// (and returns an empty text) when it throws nothing or another member of the
// family.
template <class E, class F>
OvString ovTestMessageOf(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e.getMessage();
    } catch (const OvException& e) {
        ADD_FAILURE() << "unexpected " << ovToOsString(e.toString());
        return OvString();
    }
    ADD_FAILURE() << "no exception thrown";
    return OvString();
}

// As ovTestMessageOf for an exception with a status code: "<code> <message>",
// so that one assertion checks both.
template <class E, class F>
OvString ovTestCodedMessageOf(F f)
{
    int code = 0;
    const OvString message = ovTestMessageOf<E>([&] {
        try {
            f();
        } catch (const E& e) {
            code = e.getCode();
            throw;
        }
    });
    return std::to_wstring(code) + L" " + message;
}
