// Depth-first walk of a directory tree with a depth limit. A subclass receives
// every entry below the root (never the root itself), every listing error and
// every directory too deep to enter. Listings hold one open directory per
// level; a callback may remove the entry it is given. One thread per scan.
#pragma once

#include <memory>
#include <vector>

#include "OvString.h"

class OvDirectoryReader;
class OvFileStat;

class OvRecursiveDirectoryScanner {
public:
    static constexpr int kMaxDepth = 100;

    // When directories are reported to onEntry.
    enum Mode {
        ReportDirectoryAfterContents = 0,
        ReportDirectoryBeforeContents = 1,
        // Any other value: directories are never reported.
    };

    explicit OvRecursiveDirectoryScanner(int mode);
    virtual ~OvRecursiveDirectoryScanner();
    OvRecursiveDirectoryScanner(const OvRecursiveDirectoryScanner&) = delete;
    OvRecursiveDirectoryScanner& operator=(const OvRecursiveDirectoryScanner&) = delete;

    virtual void onEntry(const OvString& path, const OvFileStat& stat) = 0;
    // path is the directory whose opening or listing failed.
    virtual void onError(const OvString& path, int error) = 0;
    // A directory more than kMaxDepth levels below the root; not entered.
    virtual void onMaxDepth(const OvString& path) = 0;

    void scan(const OvString& root);

    int getMode() const { return m_mode; }

private:
    void push(const OvString& path);

    int m_mode;
    std::vector<std::unique_ptr<OvDirectoryReader>> m_stack;
};
