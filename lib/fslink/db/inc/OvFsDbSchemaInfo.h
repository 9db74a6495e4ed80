// The schema information of the local file database, stored under
// "schema_info": how many migrations the database has gone through and the
// library build that wrote it. A plain value.
#pragma once

#include <cstdint>
#include <ostream>

#include "OvObject.h"
#include "OvVersion.h"

class OvFsDbSchemaInfo : public OvObject {
public:
    static constexpr const wchar_t* kKey = L"schema_info";

    // Revision 0, build all zeros: also what a database without the record
    // reports.
    OvFsDbSchemaInfo() = default;
    OvFsDbSchemaInfo(uint32_t revision, const OvVersion& build) : m_revision(revision), m_build(build) {}

    // "revision" (required, unsigned, field flag 128), "build" (a nested
    // version record).
    void exchange(OvExchangeContext& context) override;

    uint32_t getRevision() const { return m_revision; }
    void setRevision(uint32_t revision) { m_revision = revision; }
    const OvVersion& getBuild() const { return m_build; }

private:
    uint32_t m_revision = 0;
    OvVersion m_build;
};

// "<revision> (build=<major.minor.revision.build.date>)"
std::wostream& operator<<(std::wostream& os, const OvFsDbSchemaInfo& info);
