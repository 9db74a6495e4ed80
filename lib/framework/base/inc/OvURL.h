// A URL as the storage layer uses it: scheme, host and path split out of the
// text once, at construction. No port, query or fragment handling: a port
// stays in the host, '?' and '#' stay in the path. A plain value.
#pragma once

#include "OvPath.h"
#include "OvString.h"

class OvURL {
public:
    // Parses text at once; an unusable text throws OvStorageException 1
    // ("Empty URL", "Protocol doesn't exist for <T>", "Punctuation missing
    // for <T>").
    explicit OvURL(const OvString& text);
    explicit OvURL(const wchar_t* text) : OvURL(OvString(text)) {}
    // The "file://" URL of a local path, made absolute against the working
    // directory. An empty path gives an empty text and so "Empty URL".
    explicit OvURL(const OvPath& path);

    // The "file://" text of a local path: "file://", a '/' when the absolute
    // path does not begin with one, then the path. Empty for an empty path.
    static OvString fileUrlText(const OvPath& path);

    // True; parses only once.
    bool parse();

    const OvString& getURL() const { return m_text; }
    const OvString& getScheme() const { return m_scheme; }
    const OvString& getHost() const { return m_host; }
    const OvString& getPath() const { return m_path; }

private:
    OvString m_text;
    bool m_parsed = false;
    OvString m_scheme;
    OvString m_host;
    OvString m_path;
};
