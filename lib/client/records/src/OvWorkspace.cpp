#include "OvWorkspace.h"

#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvFileSystemId.h"
#include "OvLoginManager.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"
#include "OvRefVector.h"
#include "OvValue.h"

namespace {
OvObjectFactoryT<OvWorkspace> s_workspaceFactory(L"OvWorkspace", L"OvCollection");
} // namespace

OvWorkspace::OvWorkspace() : m_rootFolders(getRefVector(kRootFolderVector)) { setSp(kWorkspaceSp); }

OvWorkspace::OvWorkspace(const OvWorkspace& other)
    : OvCollection(other), m_rootFolders(getRefVector(kRootFolderVector)), m_local(other.m_local),
      m_computerId(other.m_computerId), m_icon(other.m_icon)
{
}

OvWorkspace& OvWorkspace::operator=(const OvWorkspace& other)
{
    if (this != &other) {
        OvCollection::operator=(other);
        m_local = other.m_local;
        m_computerId = other.m_computerId;
        m_icon = other.m_icon;
    }
    return *this;
}

void OvWorkspace::exchange(OvExchangeContext& context)
{
    OvCollection::exchange(context);
    OvRecordExchangeT<bool>::exchangeDefault(m_local, "loc_ws", false, context, OvRecordField::FLAG_LOCAL);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_computerId, "comp_id", 0, context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_icon, "icon", 0, context);
}

int OvWorkspace::loadRootFolders()
{
    if (!getResultSet())
        return 1;
    if (getPath().isEmpty())
        return 3;
    m_rootFolders->markLoaded();
    return 0;
}

bool OvWorkspace::bindToThisComputer()
{
    const uint64_t id = getFileSystemId();
    if (id == 0)
        return false;
    m_computerId = static_cast<int64_t>(id);
    m_local = true;
    return true;
}

std::unique_ptr<OvTestOp> OvWorkspace::createLocalWorkspaceTest()
{
    const uint64_t id = getFileSystemId();
    if (id == 0) {
        // Without an identity of its own this computer has no workspace: an
        // and of no operands passes no record (a "comp_id" of 0 would be
        // every computer's that ever failed to read its identity).
        return std::make_unique<OvAndOp>(nullptr, nullptr);
    }
    // "comp_id" is stored signed: the constant must be a signed value of the
    // same bits, as a value of another type never equals the field's.
    return std::make_unique<OvEqualOp>("comp_id", OvValue(static_cast<long long>(id)), false);
}

bool OvWorkspace::isRecycleBinWorkspace() const
{
    OvDsId expected;
    OvDsIdManager::instance().getRecycleBinWorkspaceDsId(OvLoginManager::instance().getUserId(), expected);
    return getPath() == expected;
}

bool OvWorkspace::isWebWorkspace() const
{
    OvDsId expected;
    OvDsIdManager::instance().getWebWorkspaceDsId(OvLoginManager::instance().getUserId(), expected);
    return getPath() == expected;
}
