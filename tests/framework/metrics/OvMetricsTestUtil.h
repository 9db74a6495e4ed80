// Small helpers of the metrics tests: configuration roots built in memory and
// a fatal hook that turns ovFatal into an exception.
#pragma once

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>

#include "OvConfigElement.h"
#include "OvFatal.h"

// A root with one child element name carrying the attributes.
inline std::unique_ptr<OvConfigElement> ovTestConfig(const OvString& name,
                                                     std::initializer_list<std::pair<OvString, OvString>> attributes)
{
    auto root = std::make_unique<OvConfigElement>();
    auto child = std::make_unique<OvConfigElement>();
    child->setName(name);
    for (const auto& a : attributes)
        child->addAttribute(a.first, a.second);
    root->addChild(std::move(child));
    return root;
}

struct OvTestFatal : std::runtime_error {
    OvTestFatal(const OvString& message, int code) : std::runtime_error("fatal"), message(message), code(code) {}
    OvString message;
    int code;
};

// While alive, ovFatal throws OvTestFatal instead of ending the process.
class OvTestFatalThrows {
public:
    OvTestFatalThrows()
        : m_previous(setFatalHandler([](const OvString& message, int code) { throw OvTestFatal(message, code); }))
    {
    }
    ~OvTestFatalThrows() { setFatalHandler(m_previous); }

private:
    OvFatalHandler m_previous;
};
