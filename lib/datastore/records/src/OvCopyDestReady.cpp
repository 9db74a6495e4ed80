/*
 * Tests whether a file group record has a version that names a source but has no local copy yet;
 * ovAnyCopyVersion loads the record and walks the versions.
 */
#include "OvCopyDestReady.h"

#include "OvCopyReadyWalk.h"
#include "OvFileInfo.h"
#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvCopyDestReady> s_copyDestReadyFactory(L"OvCopyDestReady", L"OvTestOp");
} // namespace

bool OvCopyDestReady::test(const OvRecord& record) const
{
    return ovAnyCopyVersion(
        record, [](const OvFileInfo& info) { return !info.haveLocalCopy() && !info.getSourceDsId().isEmpty(); });
}

std::unique_ptr<OvTestOp> OvCopyDestReady::clone() const
{
    return std::make_unique<OvCopyDestReady>();
}
