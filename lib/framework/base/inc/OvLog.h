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

#define OV_LOG_AT(logger, level, withPos, expr)                                          \
    do {                                                                                 \
        OvLogger* ov_log_l_ = (logger);                                                  \
        const int ov_log_v_ = (level);                                                   \
        if (ov_log_l_->getEffectiveLevel() >= ov_log_v_) {                               \
            OvLogMsg::resetIndent();                                                     \
            OvLogMsg ov_log_m_;                                                          \
            if ((withPos) && ov_log_v_ <= 5)                                             \
                ov_log_m_ << getBaseFileName(__FILE__) << L':' << __LINE__ << L' ';      \
            ov_log_m_ << expr;                                                           \
            ov_log_l_->log(ov_log_v_, ov_log_m_.c_str());                                \
        }                                                                                \
    } while (0)

#define OV_LOG(logger, level, expr) OV_LOG_AT(logger, level, true, expr)
#define OV_LOG_NOPOS(logger, level, expr) OV_LOG_AT(logger, level, false, expr)

// True when the logger would emit a message of this level.
#define OV_LOG_ENABLED(logger, level) ((logger)->getEffectiveLevel() >= (level))
