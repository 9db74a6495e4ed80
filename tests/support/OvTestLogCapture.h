// Captures the lines a logger tree emits, for assertions on exact log texts.
// By default the logger is switched to bare "[message]" lines while captured,
// so messages() gives the texts exactly; its settings come back afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "OvLogAppender.h"
#include "OvLogger.h"
#include "OvString.h"

struct OvTestLogStore;

class OvTestLogCapture {
public:
    // logger: root when null. level: set while captured when >= -1.
    explicit OvTestLogCapture(OvLogger* logger = nullptr, int level = -2, bool bareMessages = true);
    ~OvTestLogCapture();

    std::vector<OvString> lines() const;
    // With bare messages: each line without its brackets and line feed.
    std::vector<OvString> messages() const;
    bool contains(const OvString& fragment) const;
    // Waits (generously) until at least n lines hold the fragment.
    bool waitForCount(const OvString& fragment, size_t n) const;
    // Waits (generously) until a line holds one of the fragments; the first
    // of them that one holds, or an empty string on time-out.
    OvString waitForAny(const std::vector<OvString>& fragments) const;
    void clear();

private:
    class Appender;
    OvLogger* m_logger;
    int m_saved[6];
    bool m_setLevel;
    bool m_bare;
    OvLogAppender* m_appender; // owned by the logger while attached
    std::shared_ptr<OvTestLogStore> m_store;
};
