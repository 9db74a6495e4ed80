/*
 * Holds one file system event, stamped with the current time when constructed, and renders it as
 * log text or as an audit element. Both forms take their type from typeText.
 */
#include "OvFsEvent.h"

#include "OvAuditDump.h"
#include "OvTimeUtil.h"

OvFsEvent::OvFsEvent()
    : flags(0), time(currentTimeMillis())
{
}

OvString OvFsEvent::typeText() const
{
    static const wchar_t* const operations[] = {L"edit|", L"delete|", L"add|", L"move|"};
    // operation() indexes the table, so its values must stay 0 to 3 in this order.
    OvString text = operations[operation()];
    if (flags & kData)
        text += L"data|";
    if (flags & kXattr)
        text += L"xattr|";
    if (flags & kFinder)
        text += L"finder|";
    if (flags & kRsrc)
        text += L"rsrc|";
    // Each part ends in '|', so one is left over: "add|data|" becomes "add|data".
    text.pop_back();
    return text;
}

OvString OvFsEvent::describe() const
{
    OvString text = typeText();
    if (hasSrc())
        text += L" \"" + src + L"\"";
    if (hasDst())
        text += L" \"" + dst + L"\"";
    return text;
}

void OvFsEvent::dump(OvAuditDump& dump) const
{
    dump.beginElement(L"event");
    dump.addAttribute(L"type", typeText());
    if (!src.empty())
        dump.addAttribute(L"src", src);
    if (!dst.empty())
        dump.addAttribute(L"dst", dst);
    dump.addAttribute(L"time", time);
    dump.endElement();
}
