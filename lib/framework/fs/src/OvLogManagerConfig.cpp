// Configuration of the log manager from the "log_manager" section.
#include "OvLogManager.h"

#include <memory>
#include <vector>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvFileAppender.h"
#include "OvLog.h"
#include "OvLogAppender.h"
#include "OvProtocolCore.h"

namespace {

OvLogger* configLog() { return OvLogManager::instance().getLogger(L"framework.log_manager"); }

// Adds the element's own context to the text and throws. Because it does not return, the readers
// below can end in it without a return value.
[[noreturn]] void fail(const OvConfigElement& element, const OvString& text)
{
    OV_THROW_L(configLog(), OvConfigElementException(element.elementMessage(text)));
}

// A level name of the table; absent or "undefined" leaves the level unset (-1).
int readLevel(const OvConfigElement& element)
{
    const OvString text = element.getAttribute(L"level", false);
    if (text.empty() || text == L"undefined")
        return -1;
    // The name must match exactly, including case; the index of the match is the level.
    for (int level = 0; level <= 11; ++level) {
        if (text == OvLogger::levelName(level))
            return level;
    }
    fail(element, L"Invalid logger level: " + text);
}

int readTimeFormat(const OvConfigElement& element)
{
    const OvString text = element.getAttribute(L"time_format", false);
    if (text.empty() || text == L"undefined")
        return OvLogger::TimeNotSet;
    if (text == L"none")
        return OvLogger::TimeNone;
    if (text == L"full")
        return OvLogger::TimeFull;
    if (text == L"millis")
        return OvLogger::TimeMillis;
    fail(element, L"Invalid logger time_format: " + text);
}

// Has three results, so that a flag nobody mentioned stays distinct from one switched off with
// "false". Any other text, such as "yes" or "TRUE", is an error.
int readFlag(const OvConfigElement& element, const OvString& name)
{
    const OvString text = element.getAttribute(name, false);
    if (text.empty() || text == L"undefined")
        return OvLogger::FlagNotSet;
    if (text == L"true")
        return OvLogger::FlagTrue;
    if (text == L"false")
        return OvLogger::FlagFalse;
    fail(element, L"Invalid logger " + name + L": " + text);
}

// The caller owns the new appender. An unknown type throws, so the result is never null.
std::unique_ptr<OvLogAppender> makeAppender(const OvConfigElement& element)
{
    const OvString type = element.getAttribute(L"type", true);
    if (type == L"stderr")
        return std::make_unique<OvStdStreamAppender>(OvStdStreamAppender::StdErr);
    if (type == L"stdout")
        return std::make_unique<OvStdStreamAppender>(OvStdStreamAppender::StdOut);
    if (type == L"win32debug")
        return std::make_unique<OvWin32DebugAppender>();
    if (type == L"file") {
        const OvString fileName = element.getAttribute(L"file_name", true);
        // The attribute is read as a 32-bit number, so the default is narrowed to fit and the
        // result widened again for the appender.
        const int32_t maxSize =
            element.getIntAttribute(L"max_size", false, static_cast<int32_t>(OvFileAppender::kDefaultMaxSize));
        return std::make_unique<OvFileAppender>(fileName, static_cast<int64_t>(maxSize));
    }
    fail(element, L"Invalid appender type: " + type);
}

} // namespace

// Without a "log_manager" section the current setup stays as it is. With one, the old levels and
// appenders are dropped before the new ones are read, so an error on the way does not bring them
// back.
void OvLogManager::configure(const OvConfigElement& root)
{
    const OvConfigElement* section = root.getChild(L"log_manager");
    if (!section)
        return;
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
        // Clears every logger, not just those named in the new section; otherwise one that has
        // been removed from the configuration would go on writing to its old appenders.
        forEachLogger([](OvLogger& logger) {
            logger.removeAllAppenders();
            logger.setLevel(-1);
        });
        m_root->setLevel(5);
        configureLogger(*m_root, *section);
    }
    // Logged only once the root has its new appenders, so that the line reaches them, and after
    // the guard has been released.
    OV_LOG(m_root.get(), 1, L"LOGGING STARTS version " << OvProtocolCore::getVersion());

    std::vector<const OvConfigElement*> loggers;
    section->getChildren(L"logger", loggers, false);
    // When two elements carry the same name, the later one overwrites the settings of the first,
    // even with unset values, but its appenders are added to those already there.
    for (const OvConfigElement* element : loggers)
        configureLogger(*getLogger(element->getAttribute(L"name", true)), *element);
}

// Runs the whole setup again, so file appenders are created anew even if their elements have not
// changed.
void OvLogManager::reconfigure(const OvConfigElement& root) { configure(root); }

// Each setting is applied as soon as it is read, so a failure keeps what came
// before it. The logger's own lock is not held around the whole element: an
// appender that fails to open logs through the tree, and holding a parent's
// lock then would invert the child-before-parent order of logging threads.
void OvLogManager::configureLogger(OvLogger& logger, const OvConfigElement& element)
{
    // Absent attributes are written as "not set" too, so no value from an earlier configuration
    // survives in these settings.
    logger.setLevel(readLevel(element));
    logger.setTimeFormat(readTimeFormat(element));
    logger.setFixedFormat(readFlag(element, L"fixed_format"));
    logger.setIncludeLevel(readFlag(element, L"include_level"));
    logger.setIncludeThreadId(readFlag(element, L"include_thread_id"));
    logger.setIncludeName(readFlag(element, L"include_name"));

    std::vector<const OvConfigElement*> appenders;
    element.getChildren(L"appender", appenders, false);
    // Appenders come last, when the level and format settings are already in force; ownership
    // passes to the logger.
    for (const OvConfigElement* appender : appenders)
        logger.addAppender(makeAppender(*appender));
}
