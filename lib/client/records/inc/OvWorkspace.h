// The stored record of one computer of the account (or of the service's web
// and recycle-bin pseudo-computers): a collection whose "rootfolder" vector
// lists the root folders synchronised there, with the identity of the
// computer that owns it ("comp_id") and, on that computer only, the local
// flag "loc_ws". No lock: one owner thread.
#pragma once

#include <cstdint>
#include <memory>

#include "OvCollection.h"

class OvLogger;
class OvRefVector;
class OvTestOp;

class OvWorkspace : public OvCollection {
public:
    static constexpr uint32_t kWorkspaceSp = 5000;
    static constexpr const wchar_t* kRootFolderVector = L"rootfolder";

    OvWorkspace();
    // The copy has vectors of its own.
    OvWorkspace(const OvWorkspace& other);
    OvWorkspace& operator=(const OvWorkspace& other);

    // The collection's fields, then "loc_ws" (never synchronised: only the
    // computer that owns the workspace has it), "comp_id" and "icon", each
    // left out of a record that lacks it while it holds its default.
    void exchange(OvExchangeContext& context) override;

    OvRefVector* getRootFolders() const { return m_rootFolders; }
    bool isLocal() const { return m_local; }
    void setLocal(bool local) { m_local = local; }
    int64_t getComputerId() const { return m_computerId; }
    void setComputerId(int64_t id) { m_computerId = id; }
    uint32_t getIcon() const { return m_icon; }
    void setIcon(uint32_t icon) { m_icon = icon; }

    // 1 outside a result set, 3 without a path, else marks the root folders
    // loaded (which posts the vector's load notifications) and gives 0.
    int loadRootFolders();

    // Makes this the workspace of this computer (its identity and the local
    // flag; the caller saves). False, nothing changed, when this computer has
    // no identity.
    bool bindToThisComputer();
    // What finds this computer's workspace among the account's: "comp_id"
    // equal to this computer's identity, or a test nothing passes when it
    // has none.
    static std::unique_ptr<OvTestOp> createLocalWorkspaceTest();

    // The logged-in user's recycle-bin or web workspace.
    bool isRecycleBinWorkspace() const;
    bool isWebWorkspace() const;

private:
    OvRefVector* m_rootFolders; // owned by the collection
    bool m_local = false;
    int64_t m_computerId = 0;
    uint32_t m_icon = 0;
};
