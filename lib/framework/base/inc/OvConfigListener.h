// Base of every configurable component. A listener registers with the
// configuration manager when built (unless asked not to) and is called with the
// configuration root after every load, under the manager's lock; configure may
// therefore run more than once and must start from its own defaults each time.
#pragma once

#include <memory>
#include <vector>

#include "OvString.h"

class OvConfigElement;
class OvValidator;

class OvConfigListener {
public:
    // name: the component's class name, also the context of its validators.
    explicit OvConfigListener(const OvString& name, bool registerListener = true);
    virtual ~OvConfigListener();
    OvConfigListener(const OvConfigListener&) = delete;
    OvConfigListener& operator=(const OvConfigListener&) = delete;

    virtual void configure(const OvConfigElement& root) = 0;
    // Called instead of configure by a load with the reconfigure flag.
    virtual void reconfigure(const OvConfigElement& root);

    const OvString& getListenerName() const { return m_listenerName; }

    // Takes ownership; validators run in the order added, before configure,
    // when a load asks for validation.
    void addValidator(OvValidator* validator);
    void runValidators(const OvConfigElement& root) const;

private:
    OvString m_listenerName;
    std::vector<std::unique_ptr<OvValidator>> m_validators;
};
