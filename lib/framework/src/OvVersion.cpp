#include "OvVersion.h"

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
    return os << static_cast<unsigned>(v.getMajor()) << L'.' << static_cast<unsigned>(v.getMinor()) << L'.'
              << static_cast<unsigned>(v.getRevision()) << L'.' << v.getBuild() << L'.' << v.getBuildDate();
}
