/*
 * Defines the processor's destructor out of line, so only this unit emits it.
 */
#include "OvFileProcessor.h"

OvFileProcessor::~OvFileProcessor() = default;
