// The client interface's version as the core reports it to the program:
// a plain value, copied freely.
#pragma once

namespace OV {

struct OvVersion {
    OvVersion() = default;
    // Assigned in the body: a C library header may define major and minor as
    // function-like macros, which an initializer list would call.
    OvVersion(int majorVersion, int minorVersion)
    {
        major = majorVersion;
        minor = minorVersion;
    }

    int major = 0;
    int minor = 0;
};

} // namespace OV
