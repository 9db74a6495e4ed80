/*
 * Exchanges the base object's fields, then the root path as "rootp", and registers a factory for
 * OvFsRoot.
 */
#include "OvFsRoot.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvFsRoot> s_fsRootFactory(L"OvFsRoot", L"OvFsInfo");
} // namespace

void OvFsRoot::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_rootPath, "rootp", context);
}
