// Configuration elements built in code, for tests of configurable components.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "OvConfigElement.h"
#include "OvString.h"

using OvTestAttributes = std::vector<std::pair<OvString, OvString>>;

inline std::unique_ptr<OvConfigElement> ovTestConfigElement(const OvString& name, const OvTestAttributes& attributes)
{
    auto e = std::make_unique<OvConfigElement>();
    e->setName(name);
    for (const auto& a : attributes)
        e->addAttribute(a.first, a.second);
    return e;
}
