/*
 * Registers contact groups under OvCollection and stores their names trimmed, with null taken as
 * empty text.
 */
#include "OvContactGroup.h"

#include "OvObjectFactory.h"
#include "OvTextUtil.h"

namespace {
OvObjectFactoryT<OvContactGroup> s_factory(L"OvContactGroup", L"OvCollection");
} // namespace

OvContactGroup::OvContactGroup() = default;

void OvContactGroup::setName(const wchar_t* name)
{
    OvString text(name ? name : L"");
    setDn(trimWhitespace(text));
}
