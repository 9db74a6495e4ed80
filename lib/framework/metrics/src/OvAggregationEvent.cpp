/*
 * Collects an aggregation event as an ordered list of key and value texts and renders it as one
 * tab-separated line. The named constructor adds vers, name and timestamp first, so fields added
 * later follow them. The same list is stored in and loaded from a record under "event-elems".
 */
#include "OvAggregationEvent.h"

#include <ctime>
#include <string>

#include "OvObjectFactory.h"
#include "OvObjectListExchange.h"

namespace {

OvObjectFactoryT<OvAggregationEvent> s_aggregationEventFactory(L"OvAggregationEvent", L"OvObject");

// Tabs and line feeds end fields and lines, so they must not appear raw inside a text: a, tab, b
// becomes a, backslash, t, b. The backslash is doubled to keep the result unambiguous.
void appendEscaped(OvString& out, const OvString& text)
{
    for (wchar_t c : text) {
        switch (c) {
        case L'\\': out += L"\\\\"; break;
        case L'\t': out += L"\\t"; break;
        case L'\r': out += L"\\r"; break;
        case L'\n': out += L"\\n"; break;
        default: out += c;
        }
    }
}

} // namespace

OvAggregationEvent::OvAggregationEvent(const OvString& name)
{
    addField(L"vers", L"1");
    addField(L"name", name);
    addInt64Field(L"timestamp", static_cast<int64_t>(std::time(nullptr)));
}

void OvAggregationEvent::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    ovExchangeObjectList(m_fields, "event-elems", context);
}

void OvAggregationEvent::addField(const OvString& key, const OvString& value)
{
    m_fields.emplace_back(key, value);
}

void OvAggregationEvent::addInt64Field(const OvString& key, int64_t value)
{
    addField(key, std::to_wstring(value));
}

OvString OvAggregationEvent::renderLine() const
{
    OvString line;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (i > 0)
            line += L'\t';
        appendEscaped(line, m_fields[i].getKey());
        line += L'=';
        appendEscaped(line, m_fields[i].getValue());
    }
    line += L'\n';
    return line;
}
