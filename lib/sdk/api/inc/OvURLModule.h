// Builds links to the service's web pages as 8-bit texts.
#pragma once

#include "OvModule.h"

namespace OV {

class OvURLModule : public OvModule {
public:
    // Each writes "http://" host "/redirect/" first "/" second and the page
    // into buffer, at most length bytes, zero-filling what is left and adding
    // no terminator when the text fills the buffer; returns the text's length
    // when shorter than length, else length. A null buffer or a length of 0
    // or less writes nothing and returns 0.
    virtual int getSignUpUrl(char* buffer, int length, const char* host, const char* first,
                             const char* second) = 0;
    virtual int getForgotPasswordUrl(char* buffer, int length, const char* host, const char* first,
                                     const char* second) = 0;
    virtual int getHelpUrl(char* buffer, int length, const char* host, const char* first,
                           const char* second) = 0;
    // The page names the signed-in user by display name.
    virtual int getMyAccountUrl(char* buffer, int length, const char* host, const char* first,
                                const char* second) = 0;
};

} // namespace OV
