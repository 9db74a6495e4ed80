/*
 * Holds the known media types and picks one for a path by its extension. mediaTypeForPath compares
 * the extension, ignoring ASCII case, with the table entries in turn and copies the type of the
 * first match; a path without a known extension gets application/octet-stream. A media type is
 * itself an object that loads and saves its two strings through exchange, and its factory is a
 * static object here, built with the constants during static initialisation.
 */
#include "OvMediaType.h"

#include "OvObjectFactory.h"
#include "OvPath.h"
#include "OvRecordExchangeT.h"

// The constants and the table below are defined in one translation unit, in
// this order, so the table never refers to a constant not yet built.
const OvMediaType OvMediaType::APPLICATION_OCTET_STREAM("application", "octet-stream");
const OvMediaType OvMediaType::APPLICATION_JAVASCRIPT("application", "javascript");
const OvMediaType OvMediaType::AUDIO_MPEG("audio", "mpeg");
const OvMediaType OvMediaType::AUDIO_X_MS_WMA("audio", "x-ms-wma");
const OvMediaType OvMediaType::AUDIO_VND_RN_REALAUDIO("audio", "vnd.rn-realaudio");
const OvMediaType OvMediaType::AUDIO_X_WAV("audio", "x-wav");
const OvMediaType OvMediaType::AUDIO_MP4("audio", "mp4");
const OvMediaType OvMediaType::IMAGE_JPEG("image", "jpeg");
const OvMediaType OvMediaType::IMAGE_GIF("image", "gif");
const OvMediaType OvMediaType::IMAGE_PNG("image", "png");
const OvMediaType OvMediaType::IMAGE_TIFF("image", "tiff");
const OvMediaType OvMediaType::TEXT_CSS("text", "css");
const OvMediaType OvMediaType::TEXT_HTML("text", "html");
const OvMediaType OvMediaType::TEXT_PLAIN("text", "plain");
const OvMediaType OvMediaType::TEXT_XML("text", "xml");
const OvMediaType OvMediaType::VIDEO_AVI("video", "avi");
const OvMediaType OvMediaType::VIDEO_MPEG("video", "mpeg");
const OvMediaType OvMediaType::VIDEO_MP4("video", "mp4");
const OvMediaType OvMediaType::VIDEO_QUICKTIME("video", "quicktime");
const OvMediaType OvMediaType::VIDEO_X_MS_WMV("video", "x-ms-wmv");

namespace {

// The root name given as the base is dropped by the factory's constructor, so the type's chain
// holds the single name OvMediaType.
OvObjectFactoryT<OvMediaType> s_mediaTypeFactory(L"OvMediaType", L"OvObject");

struct ExtensionEntry {
    const wchar_t* extension;
    const OvMediaType& type;
};

// Searched in this order; the first equal extension wins.
const ExtensionEntry kExtensions[] = {
    {L".avi", OvMediaType::VIDEO_AVI},
    {L".css", OvMediaType::TEXT_CSS},
    {L".gif", OvMediaType::IMAGE_GIF},
    {L".html", OvMediaType::TEXT_HTML},
    {L".jpeg", OvMediaType::IMAGE_JPEG},
    {L".jpg", OvMediaType::IMAGE_JPEG},
    {L".js", OvMediaType::APPLICATION_JAVASCRIPT},
    {L".mov", OvMediaType::VIDEO_QUICKTIME},
    {L".mp3", OvMediaType::AUDIO_MPEG},
    {L".m4a", OvMediaType::AUDIO_MP4},
    {L".mp4", OvMediaType::VIDEO_MP4},
    {L".mpeg", OvMediaType::VIDEO_MPEG},
    {L".mpg", OvMediaType::VIDEO_MPEG},
    {L".png", OvMediaType::IMAGE_PNG},
    {L".tiff", OvMediaType::IMAGE_TIFF},
    {L".txt", OvMediaType::TEXT_PLAIN},
    {L".xml", OvMediaType::TEXT_XML},
    {L".wav", OvMediaType::AUDIO_X_WAV},
    {L".wma", OvMediaType::AUDIO_X_MS_WMA},
    {L".wmv", OvMediaType::VIDEO_X_MS_WMV},
};

// ASCII letters only: the result is stored and synced, so it must not depend
// on this computer's locale (a Turkish one lower-cases "I" to a dotless i).
wchar_t asciiLower(wchar_t c)
{
    // J (74) becomes 74 - 65 + 97 = 106, which is j; an accented letter is returned as it came.
    return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c;
}

bool equalNoCase(const OvString& text, const wchar_t* other)
{
    size_t i = 0;
    for (; i < text.size() && other[i]; ++i) {
        if (asciiLower(text[i]) != asciiLower(other[i]))
            return false;
    }
    // Both must have ended, or a prefix would pass: .htm against .html leaves the loop at 4 with
    // an l still unread, so they differ.
    return i == text.size() && !other[i];
}

} // namespace

OvMediaType::OvMediaType(const std::string& type, const std::string& subtype) : m_type(type), m_subtype(subtype) {}

OvMediaType::~OvMediaType() = default;

// The same two keys serve loading and saving, so a renamed key no longer matches records saved
// earlier.
void OvMediaType::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<std::string>::exchange(m_type, "type", context);
    OvRecordExchangeT<std::string>::exchange(m_subtype, "subtype", context);
}

OvMediaType mediaTypeForPath(const OvPath& path)
{
    const OvString extension = path.getExtension();
    if (!extension.empty()) {
        // Entries carry the leading dot, so .JPG matches .jpg and gives image/jpeg, while a bare
        // JPG would match nothing.
        for (const ExtensionEntry& entry : kExtensions) {
            if (equalNoCase(extension, entry.extension))
                return entry.type;
        }
    }
    return OvMediaType::APPLICATION_OCTET_STREAM;
}
