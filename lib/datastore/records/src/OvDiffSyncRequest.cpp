#include "OvDiffSyncRequest.h"

#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvDiffSyncRequest> s_diffSyncRequestFactory(L"OvDiffSyncRequest", L"OvFileGroup");
}
