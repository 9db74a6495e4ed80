// OV_LOG in a frame of its own: each log message composes in a buffer of
// several kilobytes on the stack, and the login path on an event-loop thread
// (input, channel, handler, reply, output) must fit the loop's small stacks
// also where an unoptimised build keeps one buffer per call site.
#pragma once

#include "OvLog.h"

#define OV_PROTO_LOG(logger, level, expr) [&]() { OV_LOG(logger, level, expr); }()
