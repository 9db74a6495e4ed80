/*
 * Ties a listener's lifetime to its entry in the configuration registry and runs its validators
 * over a configuration tree.
 */
#include "OvConfigListener.h"

#include "OvConfigRegistry.h"
#include "OvValidator.h"

OvConfigListener::OvConfigListener(const OvString& name, bool registerListener) : m_listenerName(name)
{
    if (registerListener)
        OvConfigRegistry::instance().addListener(this);
}

OvConfigListener::~OvConfigListener()
{
    // A listener that outlives the registry at process exit has nothing to leave.
    if (OvConfigRegistry::exists())
        OvConfigRegistry::instance().removeListener(this);
}

void OvConfigListener::reconfigure(const OvConfigElement&) {}

void OvConfigListener::addValidator(OvValidator* validator)
{
    // The listener owns the validator from here on, so the caller must not delete it.
    m_validators.emplace_back(validator);
}

void OvConfigListener::runValidators(const OvConfigElement& root) const
{
    // Checks run in the order they were added, and the first to throw ends the run.
    for (const auto& v : m_validators)
        v->validate(root);
}
