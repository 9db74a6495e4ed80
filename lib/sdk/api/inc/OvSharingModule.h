// The sharing feature's module: the program creates it through the factory
// and adds it to its client like every other module. It offers nothing
// beyond the module's own start, stop and readiness.
#pragma once

#include "OvModule.h"

namespace OV {

class OvSharingModule : public OvModule {
};

} // namespace OV
