// The fixed validator forms configurable components build in their
// constructors and hand to OvConfigListener::addValidator. A mixin beside
// OvConfigListener; every call returns a new validator owned by the caller.
// name is the listener's name, the context of the validator's failures.
#pragma once

#include "OvString.h"
#include "OvConfigValidators.h"

class OvValidatorFactory {
public:
    static OvValidator* createConstValidator(const OvString& name);
    // Required integer "num_threads" compared with expected
    // (OvAttrValueValidator::Comparison).
    static OvValidator* createNumThreadsValidator(const OvString& name, const OvValue& expected, int comparison);
    static OvValidator* createPassthroughValidator(const OvString& name);
    // An optional element at path, checked by nested (owned).
    static OvValidator* createElementSelector(const OvString& name, const OvString& path, OvValidator* nested);
    // The required "event_loop" element, checked by nested (owned).
    static OvValidator* createEventLoopSelector(const OvString& name, OvValidator* nested);
    // The optional "auth_handler" element with a constant check.
    static OvValidator* createAuthHandlerSelector(const OvString& name);
};
