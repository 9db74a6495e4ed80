// A version value wherever two programs must agree on one: the protocol
// version of every serialised record and message header, the client version
// reported at login, the versions compared by the update check. A value that
// is also a registered object ("OvVersion"), so it travels in its own record
// form (major, minor, revision, build, buildDate).
#pragma once

#include <cstdint>
#include <ostream>

#include "OvObject.h"

class OvVersion : public OvObject {
public:
    OvVersion() = default;
    OvVersion(const OvVersion&) = default;
    OvVersion& operator=(const OvVersion&) = default;
    OvVersion(uint8_t major, uint8_t minor, uint8_t revision = 0, uint32_t build = 0, uint32_t buildDate = 0)
        : m_major(major), m_minor(minor), m_revision(revision), m_build(build), m_buildDate(buildDate)
    {
    }

    uint8_t getMajor() const { return m_major; }
    uint8_t getMinor() const { return m_minor; }
    uint8_t getRevision() const { return m_revision; }
    uint32_t getBuild() const { return m_build; }
    uint32_t getBuildDate() const { return m_buildDate; }

    void setMajor(uint8_t v) { m_major = v; }
    void setMinor(uint8_t v) { m_minor = v; }
    void setRevision(uint8_t v) { m_revision = v; }
    void setBuild(uint32_t v) { m_build = v; }
    void setBuildDate(uint32_t v) { m_buildDate = v; }

    // The build date never takes part in comparisons: two builds of one
    // version made on different days are the same version.
    bool operator==(const OvVersion& o) const
    {
        return m_major == o.m_major && m_minor == o.m_minor && m_revision == o.m_revision && m_build == o.m_build;
    }
    bool operator!=(const OvVersion& o) const { return !(*this == o); }
    bool operator>(const OvVersion& o) const;

    // Moves the five numbers; a load that fails on any of them (exchange
    // failure of that field) leaves the version unchanged.
    void exchange(OvExchangeContext& context) override;

protected:
    uint8_t m_major = 0;
    uint8_t m_minor = 0;
    uint8_t m_revision = 0;
    uint32_t m_build = 0;
    uint32_t m_buildDate = 0;
};

// major.minor.revision.build.buildDate, all decimal.
std::wostream& operator<<(std::wostream& os, const OvVersion& v);
