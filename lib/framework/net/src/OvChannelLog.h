// OV_LOG in a frame of its own. Each log message composes in a buffer of
// several kilobytes on the stack; where an unoptimised build keeps one such
// buffer per call site in the caller's frame, the channel's delivery path
// (handle_input, channel, handler, reply, output) outgrows the event loop's
// small thread stacks. Used on the path a message takes through a channel.
#pragma once

#include "OvLog.h"

#define OV_LOG_FRAME(logger, level, expr) [&]() { OV_LOG(logger, level, expr); }()
