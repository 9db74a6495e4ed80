/*
 * Stores a version as five unsigned 32-bit record fields, orders versions and prints them as
 * dotted numbers. A load goes through local copies, and the members change only after all five
 * exchanges have returned.
 */
#include "OvVersion.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {

OvObjectFactoryT<OvVersion> s_versionFactory(L"OvVersion", L"OvObject");

// The three small numbers are stored as unsigned 32-bit fields.
void exchangeByte(uint8_t& member, const char* name, OvExchangeContext& context)
{
    // The member is widened for the exchange and narrowed afterwards, so a stored 258 would load
    // as 2.
    uint32_t wide = member;
    OvRecordExchangeT<uint32_t>::exchange(wide, name, context);
    member = static_cast<uint8_t>(wide);
}

} // namespace

void OvVersion::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    // Loaded into copies first, so that a record lacking a later number
    // leaves the version as it was.
    uint8_t major = m_major;
    uint8_t minor = m_minor;
    uint8_t revision = m_revision;
    uint32_t build = m_build;
    uint32_t buildDate = m_buildDate;
    exchangeByte(major, "major", context);
    exchangeByte(minor, "minor", context);
    exchangeByte(revision, "revision", context);
    OvRecordExchangeT<uint32_t>::exchange(build, "build", context);
    OvRecordExchangeT<uint32_t>::exchange(buildDate, "buildDate", context);
    if (context.isLoad()) {
        m_major = major;
        m_minor = minor;
        m_revision = revision;
        m_build = build;
        m_buildDate = buildDate;
    }
}

bool OvVersion::operator>(const OvVersion& o) const
{
    if (m_major != o.m_major)
        return m_major > o.m_major;
    if (m_minor != o.m_minor)
        return m_minor > o.m_minor;
    if (m_revision != o.m_revision)
        return m_revision > o.m_revision;
    return m_build > o.m_build;
}

std::wostream& operator<<(std::wostream& os, const OvVersion& v)
{
    // The casts matter because a uint8_t would otherwise print as a character.
    return os << static_cast<unsigned>(v.getMajor()) << L'.' << static_cast<unsigned>(v.getMinor()) << L'.'
              << static_cast<unsigned>(v.getRevision()) << L'.' << v.getBuild() << L'.' << v.getBuildDate();
}
