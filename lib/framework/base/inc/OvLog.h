// Call-site logging. The level is tested before anything is composed, so a
// disabled call costs one walk up the logger chain and no allocation.
//
//   OV_LOG(s_plog, 6, L"opened " << path);
//
// Messages of level 1..5 begin with "<file>:<line> " as every severe message
// of the core does; OV_LOG_NOPOS is for the few messages that leave it out.
#pragma once

#include "OvLogManager.h"
#include "OvLogMsg.h"
#include "OvLogger.h"

// Composes and emits one message out of line: the message buffer (several
// kilobytes) then occupies a frame only while a message is written. Composed
// in place, every log statement of a function would add its own buffer to
// that function's frame, at every level of a recursion (a record merge nests
// as deep as the record), and a few such levels can outgrow a worker
// thread's stack.
template <class Compose>
__attribute__((noinline)) void ovLogCompose(OvLogger* logger, int level, const char* file, int line,
                                            const Compose& compose)
{
    OvLogMsg::resetIndent();
    OvLogMsg message;
    if (file && level <= 5)
        message << getBaseFileName(file) << L':' << line << L' ';
    compose(message);
    logger->log(level, message.c_str());
}

#define OV_LOG_AT(logger, level, withPos, expr)                                                    \
    do {                                                                                           \
        OvLogger* ov_log_l_ = (logger);                                                            \
        const int ov_log_v_ = (level);                                                             \
        if (ov_log_l_->getEffectiveLevel() >= ov_log_v_)                                           \
            ovLogCompose(ov_log_l_, ov_log_v_, (withPos) ? __FILE__ : nullptr, __LINE__,           \
                         [&](OvLogMsg& ov_log_m_) { ov_log_m_ << expr; });                         \
    } while (0)

#define OV_LOG(logger, level, expr) OV_LOG_AT(logger, level, true, expr)
#define OV_LOG_NOPOS(logger, level, expr) OV_LOG_AT(logger, level, false, expr)

// True when the logger would emit a message of this level.
#define OV_LOG_ENABLED(logger, level) ((logger)->getEffectiveLevel() >= (level))
