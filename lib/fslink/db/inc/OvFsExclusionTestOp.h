// The test that a descendant enumeration of the local file database attaches
// to its query: it passes the records below a root, except the root's own,
// those in excluded folders, and those at or before a previous result.
//
// The exclusion set never travels: the operator carries a handle ("x") that
// names a set registered in this process for the length of one query, so an
// operator that arrives from elsewhere (a query is a record that may come
// from a peer) can name no memory of this process; an unknown handle is no
// set at all.
#pragma once

#include <cstdint>
#include <memory>

#include "OvString.h"
#include "OvTestOp.h"

class OvFsLocalExclusionSet;

class OvFsExclusionTestOp : public OvTestOp {
public:
    // Lends a set to the operators of one query: registered while it lives.
    class Lease {
    public:
        // A null set gives the handle 0, which names none.
        explicit Lease(const OvFsLocalExclusionSet* set);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        int64_t handle() const { return m_handle; }

    private:
        int64_t m_handle;
    };

    OvFsExclusionTestOp() = default;
    OvFsExclusionTestOp(const OvString& root, int64_t exclusionHandle, const OvString& previous)
        : m_root(root), m_exclusionHandle(exclusionHandle), m_previous(previous)
    {
    }

    // "r" (string), "x" (64-bit integer), "m" (string), each defaulted.
    void exchange(OvExchangeContext& context) override;
    bool test(const OvRecord& record) const override;
    std::unique_ptr<OvTestOp> clone() const override;

    const OvString& getRoot() const { return m_root; }
    int64_t getExclusionHandle() const { return m_exclusionHandle; }
    const OvString& getPrevious() const { return m_previous; }

private:
    OvString m_root;
    int64_t m_exclusionHandle = 0;
    OvString m_previous;
};
