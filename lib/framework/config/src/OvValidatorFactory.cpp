/*
 * Builds validators with new and returns raw pointers, fixing for each rule the attribute or path
 * and whether it is required; a selector's nested validator runs only on a child that is found.
 */
#include "OvValidatorFactory.h"

OvValidator* OvValidatorFactory::createConstValidator(const OvString&)
{
    // A constant check reports its failures under "default", whoever owns it.
    return new OvConstValidator();
}

OvValidator* OvValidatorFactory::createNumThreadsValidator(const OvString& name, const OvValue& expected,
                                                           int comparison)
{
    // With 1 expected and a greater-than comparison, 1 is refused and 2 passes.
    return new OvAttrValueValidator(name, true, L"num_threads", OvAttrValueValidator::kInteger, expected, comparison);
}

OvValidator* OvValidatorFactory::createPassthroughValidator(const OvString& name)
{
    return new OvAttrValueValidator(name);
}

OvValidator* OvValidatorFactory::createElementSelector(const OvString& name, const OvString& path,
                                                       OvValidator* nested)
{
    return new OvElementSelector(name, path, false, nested);
}

OvValidator* OvValidatorFactory::createEventLoopSelector(const OvString& name, OvValidator* nested)
{
    // Required, so a missing event_loop fails even when nested is null.
    return new OvElementSelector(name, L"event_loop", true, nested);
}

OvValidator* OvValidatorFactory::createAuthHandlerSelector(const OvString& name)
{
    return new OvElementSelector(name, L"auth_handler", false, new OvConstValidator());
}
