#include "OvFsEngineHooks.h"

#include <memory>
#include <utility>

#include "OvDatastoreObject.h"

// Out of line: destroying the object passed in needs its complete type, which
// the header only declares.
void OvFsDsChangeHandler::handleDsEcho(std::unique_ptr<OvDatastoreObject> object)
{
    handleDsUpdate(std::move(object));
}
