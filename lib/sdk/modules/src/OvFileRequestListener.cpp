#include "OvFileRequestListener.h"

// Out of line, so that the program links the core's one copy of the default.
namespace OV {

OvFileRequestListener::~OvFileRequestListener() = default;
void OvFileRequestListener::handleError(int) {}

} // namespace OV
