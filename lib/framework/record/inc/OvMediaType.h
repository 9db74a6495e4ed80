// A media type (type and subtype, such as image/jpeg) stored with each file
// version, the fixed set of media types the library knows, and the lookup of
// a file's media type from its name extension. A plain value, copied freely.
#pragma once

#include <string>

#include "OvObject.h"

class OvPath;

class OvMediaType : public OvObject {
public:
    // Both strings empty (what the object registry creates before a load).
    OvMediaType() = default;
    OvMediaType(const std::string& type, const std::string& subtype);
    OvMediaType(const OvMediaType& other) = default;
    OvMediaType& operator=(const OvMediaType& other) = default;
    ~OvMediaType() override;

    std::string getType() const { return m_type; }
    std::string getSubtype() const { return m_subtype; }

    // "type" and "subtype"; loading a record that lacks either throws.
    void exchange(OvExchangeContext& context) override;

    bool operator==(const OvMediaType& other) const
    {
        return m_type == other.m_type && m_subtype == other.m_subtype;
    }
    bool operator!=(const OvMediaType& other) const { return !(*this == other); }

    // The known media types, built while the library loads.
    static const OvMediaType APPLICATION_OCTET_STREAM; // the default of unknown files
    static const OvMediaType APPLICATION_JAVASCRIPT;
    static const OvMediaType AUDIO_MPEG;
    static const OvMediaType AUDIO_X_MS_WMA;
    static const OvMediaType AUDIO_VND_RN_REALAUDIO;
    static const OvMediaType AUDIO_X_WAV;
    static const OvMediaType AUDIO_MP4;
    static const OvMediaType IMAGE_JPEG;
    static const OvMediaType IMAGE_GIF;
    static const OvMediaType IMAGE_PNG;
    static const OvMediaType IMAGE_TIFF;
    static const OvMediaType TEXT_CSS;
    static const OvMediaType TEXT_HTML;
    static const OvMediaType TEXT_PLAIN;
    static const OvMediaType TEXT_XML;
    static const OvMediaType VIDEO_AVI;
    static const OvMediaType VIDEO_MPEG;
    static const OvMediaType VIDEO_MP4;
    static const OvMediaType VIDEO_QUICKTIME;
    static const OvMediaType VIDEO_X_MS_WMV;

private:
    std::string m_type;
    std::string m_subtype;
};

// The media type of a file from its name's extension (the text from the last
// "." after the last separator), compared without regard to ASCII letter case
// (whatever the locale) with the known extensions in a fixed order;
// application/octet-stream when none matches.
OvMediaType mediaTypeForPath(const OvPath& path);
