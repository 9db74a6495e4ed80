#include "OvDiffSyncRequest.h"

#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvDiffSyncRequest> s_factory(L"OvDiffSyncRequest", L"OvFileGroup");
}
