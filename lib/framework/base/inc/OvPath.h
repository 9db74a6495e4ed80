// A path value kept in normal form: leading separators kept, "." and empty
// components dropped, ".." resolved against the components before it. Used
// for datastore identifiers, record paths and local file paths (with "/"
// separators). A plain value: copy it freely, share it between threads only
// read-only.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>

#include "OvString.h"

class OvPath {
public:
    // The datastore's identifier base, from which bucket numbers are counted.
    // The datastore layer owns it and installs its source; without one the
    // base is /ov.
    using BaseDsIdSource = OvPath (*)();

    OvPath();
    OvPath(const wchar_t* text);
    explicit OvPath(const OvString& text, wchar_t separator = L'/');
    OvPath(const OvPath& other) = default;
    OvPath& operator=(const OvPath& other) = default;
    // Moves hand the text over; the moved-from path is left empty (as
    // clear() leaves it, separator kept), never with a stale count.
    OvPath(OvPath&& other) noexcept
        : m_separator(other.m_separator), m_count(other.m_count), m_text(std::move(other.m_text))
    {
        other.m_text.clear();
        other.m_count = 0;
    }
    OvPath& operator=(OvPath&& other) noexcept
    {
        if (this != &other) {
            m_separator = other.m_separator;
            m_count = other.m_count;
            m_text = std::move(other.m_text);
            other.m_text.clear();
            other.m_count = 0;
        }
        return *this;
    }

    // Replaces the content with the normal form of text.
    void setPath(const OvString& text);
    // Replaces the content with the normal form of the text write(OvString&)
    // puts into the path's own storage, whose capacity it reuses: a reader
    // that fills one path from many stored values allocates nothing once
    // the storage is large enough. Empty when write throws.
    template <class Write>
    void rewrite(wchar_t separator, Write write)
    {
        m_separator = separator;
        clear();
        write(m_text);
        setPath(m_text);
    }
    // Empty text, no components; the separator stays.
    void clear();

    const OvString& getPath() const { return m_text; }
    // Hands the text over without a copy, for a reader that keeps only the
    // text of a path it decoded; the path is left empty.
    OvString takePath()
    {
        OvString text = std::move(m_text);
        clear();
        return text;
    }
    const wchar_t* c_str() const { return m_text.c_str(); }
    wchar_t getSeparator() const { return m_separator; }
    int getComponentCount() const { return m_count; }
    bool isEmpty() const { return m_text.empty(); }

    // A drive ("X:..."), a leading backslash, or a leading separator.
    bool isAbsolute() const;

    // The text after the last separator; the whole text when there is none.
    OvString getName() const;
    // From the last "." when it lies after the last separator, dot included;
    // otherwise empty.
    OvString getExtension() const;

    void removeLastComponent();
    OvPath getParent() const;

    // Joins other below this path with separator (this path's own when 0).
    // An empty path acts as the root.
    OvPath& append(const OvPath& other, wchar_t separator = 0);
    OvPath& operator/=(const OvPath& other) { return append(other); }

    // Makes this relative path absolute against base; an absolute path is
    // left as it is.
    void makeAbsolute(const OvPath& base);
    // Called on a directory: becomes fileName resolved against the directory
    // (fileName itself when it is absolute).
    void prepend(const OvPath& fileName);

    // True when both paths are absolute and other equals this path or lies
    // below it; compared exactly.
    bool contains(const OvPath& other) const;

    // The process working directory joined with this path (separator "/").
    // When the working directory cannot be read the path comes back
    // unchanged and the failure is logged.
    OvPath fromWorkingDirectory() const;
    OvPath getCurrentDirectory() const { return fromWorkingDirectory(); }

    // The bucket number of a datastore identifier: the component right below
    // the base, read by readBucketNumber; -1 when the path does not lie below
    // the base or the component is not a bucket number.
    int getBucketNumber() const;
    int getBucketNumber(const OvPath& base) const;

    // How a text reads as a bucket number: the one reading of the whole core,
    // so that one record never has two keys. A bucket number is decimal
    // digits only (no sign, blank or leading zero) with a value from 1 to
    // 2147483647; bucket is that value, or -1 for any other text.
    enum class BucketText { Valid, NoDigits, ExtraChars, Zero, LeadingZero, TooLarge };
    static BucketText readBucketNumber(const OvString& text, int32_t& bucket);
    static void setBaseDsIdSource(BaseDsIdSource source);
    // The base the installed source gives now.
    static OvPath getBaseDsId();

    bool operator==(const OvPath& other) const { return m_text == other.m_text; }
    bool operator!=(const OvPath& other) const { return m_text != other.m_text; }
    bool operator<(const OvPath& other) const { return m_text < other.m_text; }
    bool operator==(const wchar_t* text) const { return m_text == (text ? text : L""); }
    bool operator!=(const wchar_t* text) const { return !(*this == text); }

private:
    wchar_t m_separator;
    int m_count;
    OvString m_text;
};

OvPath operator/(const OvPath& left, const OvPath& right);
std::wostream& operator<<(std::wostream& os, const OvPath& path);
