/*
 * Finds file group records with a version held locally that still has a copy destination to serve,
 * and supplies the version walk that this test shares with its counterpart for destinations.
 */
#include "OvCopySourceReady.h"

#include <memory>

#include "OvCopyReadyWalk.h"
#include "OvFileGroup.h"
#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvCopySourceReady> s_copySourceReadyFactory(L"OvCopySourceReady", L"OvTestOp");
} // namespace

bool ovAnyCopyVersion(const OvRecord& record, const std::function<bool(const OvFileInfo&)>& match)
{
    std::unique_ptr<OvDatastoreObject> object;
    try {
        object = OvDatastoreObject::instantiate(record);
    } catch (const OvException&) {
        return false;
    }
    auto* group = dynamic_cast<OvFileGroup*>(object.get());
    // The record may load as some other datastore type; that counts as no match, just like a
    // failed load.
    if (!group)
        return false;
    bool found = false;
    group->forEachFileInfo([&](const OvString&, OvFileInfo& info) {
        // Returning false stops the walk, so found keeps the result of the first match.
        found = match(info);
        return !found;
    });
    return found;
}

bool OvCopySourceReady::test(const OvRecord& record) const
{
    return ovAnyCopyVersion(record, [](const OvFileInfo& info) {
        if (!info.haveLocalCopy())
            return false;
        // A destination whose mapped value is false is still open; one is enough.
        for (const auto& destination : info.getCopyDestinations())
            if (!destination.second)
                return true;
        return false;
    });
}

std::unique_ptr<OvTestOp> OvCopySourceReady::clone() const
{
    return std::make_unique<OvCopySourceReady>();
}
