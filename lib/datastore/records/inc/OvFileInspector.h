// Decides the media type of a file. Callers make an inspector where they need
// one; it keeps no state.
#pragma once

#include "OvMediaType.h"

class OvPath;

class OvFileInspector {
public:
    virtual ~OvFileInspector() = default;
    virtual OvMediaType inspect(const OvPath& path) const = 0;
};

// By the file name's extension alone (mediaTypeForPath): the same name gives
// the same type on every computer, whatever its locale.
class OvExtensionFileInspector : public OvFileInspector {
public:
    OvMediaType inspect(const OvPath& path) const override { return mediaTypeForPath(path); }
};
