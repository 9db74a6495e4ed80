/*
 * Checks how media types are chosen from a path, what the predefined constants contain, and how a
 * media type travels through a record. The helper text joins type and subtype with a slash, so
 * that tables can state the expected result as one string. The record tests go from save through
 * packing to creation by the object registry, and then load from incomplete records to pin the
 * error message.
 */
#include "OvMediaType.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvObjectManager.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvTestException.h"

namespace {

std::string text(const OvMediaType& t)
{
    return t.getType() + "/" + t.getSubtype();
}

} // namespace

// The extension alone decides, and it must match a whole table entry apart from letter case.
// Anything else gives application/octet-stream instead of an error.
TEST(OvMediaTypeTest, PathExtensionsMapThroughTheTableIgnoringCase)
{
    struct Case {
        const wchar_t* path;
        const char* expected;
    };
    // In the rows without a match, "archive.tar.gz" is judged by "gz" alone, "dir.avi/file" has
    // its dot in a directory name, and "trailing." has nothing after the dot. "htm" and "tif" show
    // that short spellings need entries of their own.
    const std::vector<Case> cases = {
        // every table entry
        {L"a.avi", "video/avi"},
        {L"a.css", "text/css"},
        {L"a.gif", "image/gif"},
        {L"a.html", "text/html"},
        {L"a.jpeg", "image/jpeg"},
        {L"a.jpg", "image/jpeg"},
        {L"a.js", "application/javascript"},
        {L"a.mov", "video/quicktime"},
        {L"a.mp3", "audio/mpeg"},
        {L"a.m4a", "audio/mp4"},
        {L"a.mp4", "video/mp4"},
        {L"a.mpeg", "video/mpeg"},
        {L"a.mpg", "video/mpeg"},
        {L"a.png", "image/png"},
        {L"a.tiff", "image/tiff"},
        {L"a.txt", "text/plain"},
        {L"a.xml", "text/xml"},
        {L"a.wav", "audio/x-wav"},
        {L"a.wma", "audio/x-ms-wma"},
        {L"a.wmv", "video/x-ms-wmv"},
        // letter case and full paths
        {L"/home/u/Photo.JPG", "image/jpeg"},
        {L"photo.jpeg", "image/jpeg"},
        {L"clip.Mp4", "video/mp4"},
        {L"page.HTML", "text/html"},
        {L"/x/y/song.M4A", "audio/mp4"},
        // no match: the default
        {L"archive.tar.gz", "application/octet-stream"},
        {L"README", "application/octet-stream"},
        {L"dir.avi/file", "application/octet-stream"},
        {L"page.htm", "application/octet-stream"},
        {L"scan.tif", "application/octet-stream"},
        {L"movie.avi.part", "application/octet-stream"},
        {L"trailing.", "application/octet-stream"},
        {L"", "application/octet-stream"},
        {L"a.mp", "application/octet-stream"}, // a prefix of an entry is not a match
        {L"a.mp44", "application/octet-stream"},
    };
    // The path is a wide string, so it is converted before it goes into the failure message.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, text(mediaTypeForPath(OvPath(c.path)))) << ovToOsString(c.path);
}

TEST(OvMediaTypeTest, ConstantsHoldTheirTypeAndSubtype)
{
    struct Case {
        // A reference, so the row reads the library's own object and not a copy of it.
        const OvMediaType& constant;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {OvMediaType::APPLICATION_OCTET_STREAM, "application/octet-stream"},
        {OvMediaType::APPLICATION_JAVASCRIPT, "application/javascript"},
        {OvMediaType::AUDIO_MPEG, "audio/mpeg"},
        {OvMediaType::AUDIO_X_MS_WMA, "audio/x-ms-wma"},
        {OvMediaType::AUDIO_VND_RN_REALAUDIO, "audio/vnd.rn-realaudio"},
        {OvMediaType::AUDIO_X_WAV, "audio/x-wav"},
        {OvMediaType::AUDIO_MP4, "audio/mp4"},
        {OvMediaType::IMAGE_JPEG, "image/jpeg"},
        {OvMediaType::IMAGE_GIF, "image/gif"},
        {OvMediaType::IMAGE_PNG, "image/png"},
        {OvMediaType::IMAGE_TIFF, "image/tiff"},
        {OvMediaType::TEXT_CSS, "text/css"},
        {OvMediaType::TEXT_HTML, "text/html"},
        {OvMediaType::TEXT_PLAIN, "text/plain"},
        {OvMediaType::TEXT_XML, "text/xml"},
        {OvMediaType::VIDEO_AVI, "video/avi"},
        {OvMediaType::VIDEO_MPEG, "video/mpeg"},
        {OvMediaType::VIDEO_MP4, "video/mp4"},
        {OvMediaType::VIDEO_QUICKTIME, "video/quicktime"},
        {OvMediaType::VIDEO_X_MS_WMV, "video/x-ms-wmv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, text(c.constant));
    EXPECT_EQ("/", text(OvMediaType())) << "a default media type has both strings empty";
}

// Follows one constant through the whole cycle: save writes the type name and two string fields,
// and the registry uses that name to build an equal object.
TEST(OvMediaTypeTest, RecordFormRoundTripsThroughTheRegistry)
{
    OvRecord record;
    OvMediaType::IMAGE_PNG.save(record);
    EXPECT_EQ(L"OvMediaType", record.getObjectType().getText());
    std::string type, subtype;
    EXPECT_EQ(OvRecord::kFieldRead, record.getStringField("type", type));
    EXPECT_EQ(OvRecord::kFieldRead, record.getStringField("subtype", subtype));
    EXPECT_EQ("image", type);
    EXPECT_EQ("png", subtype);

    // Packed before creation, so that loading is tested on the packed form of the record.
    record.pack();
    // The caller owns the created object, hence the unique_ptr.
    std::unique_ptr<OvObject> created(OvObjectManager::instance().createObject(record));
    // For a type name it does not know, the registry returns a plain OvObject. The cast then gives
    // null, and the assertion below stops the test before the pointer is used.
    const auto* loaded = dynamic_cast<const OvMediaType*>(created.get());
    ASSERT_NE(nullptr, loaded) << "the registry creates the media type class by name";
    EXPECT_EQ(OvMediaType::IMAGE_PNG, *loaded);
}

// Both fields are required, and load reports a missing one by throwing.
TEST(OvMediaTypeTest, LoadingWithoutEitherFieldFails)
{
    struct Case {
        const char* present;
        const wchar_t* message;
    };
    // Each message names the field that is absent, not the one present: with "type" set, the
    // exchange of subtype is the one that fails, with status 2.
    const std::vector<Case> cases = {
        {"type", L"exchange of subtype failed with status 2"},
        {"subtype", L"exchange of type failed with status 2"},
    };
    for (const Case& c : cases) {
        OvRecord record;
        // The type name is set as in a complete record, which leaves the missing field as the
        // difference under test.
        record.setObjectType(OvObjectType(L"OvMediaType"));
        record.setStringField(c.present, std::string("x"));
        OvMediaType target;
        EXPECT_EQ(c.message, ovTestMessageOf<OvRecordException>([&] { target.load(record); }));
    }
}
