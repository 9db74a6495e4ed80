// The local file-system part of file records (local names), the media type
// of a file by its name, and the removal request that pruning saves.
#include <cwchar>
#include <locale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvFileGroup.h"
#include "OvFileInspector.h"
#include "OvFileRemovalRequest.h"
#include "OvFsCommonFile.h"
#include "OvRecord.h"
#include "OvUtf8.h"
#include "OvRecordTypesTestUtil.h"

namespace {

// Joins both halves into one string, so a mismatch prints the whole type, such as "image/jpeg".
std::string mediaTypeText(const OvMediaType& t)
{
    return t.getType() + "/" + t.getSubtype();
}

// Lower-cases as a Turkish locale does: "I" becomes a dotless i.
class TurkishLikeCtype : public std::ctype<wchar_t> {
protected:
    wchar_t do_tolower(wchar_t c) const override { return c == L'I' ? L'\x0131' : std::ctype<wchar_t>::do_tolower(c); }
    // The range form is a separate virtual function of std::ctype, so it needs its own override to
    // apply the same rule to whole strings.
    const wchar_t* do_tolower(wchar_t* begin, const wchar_t* end) const override
    {
        for (; begin != end; ++begin)
            *begin = do_tolower(*begin);
        return end;
    }
};

TEST(OvFsCommonFileTest, InspectorTypesFilesByTheirExtension)
{
    // The type follows the last dot of the last path component: "archive.tar.gz" is looked up as
    // "gz", and the dot in "/a/dir.jpg/file" belongs to a folder. The short spellings "htm" and
    // "tif" get the default type.
    const std::vector<std::pair<const wchar_t*, const char*>> cases = {
        {L"Photo.JPG", "image/jpeg"},
        {L"clip.Mp4", "video/mp4"},
        {L"page.HTML", "text/html"},
        {L"/home/u/logo.GIF", "image/gif"},
        {L"archive.tar.gz", "application/octet-stream"},
        {L"README", "application/octet-stream"},
        {L"/a/dir.jpg/file", "application/octet-stream"},
        {L"page.htm", "application/octet-stream"},
        {L"scan.tif", "application/octet-stream"},
    };
    const OvExtensionFileInspector inspector;
    for (const auto& c : cases)
        EXPECT_EQ(c.second, mediaTypeText(inspector.inspect(OvPath(c.first)))) << wideStringToUtf8(c.first);
}

TEST(OvFsCommonFileTest, InspectorIgnoresTheLocaleWhenFoldingCase)
{
    // The new locale owns the facet and deletes it. Both types are read before the old locale
    // returns, so the checks below run under the old one.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new TurkishLikeCtype));
    const OvMediaType gif = OvExtensionFileInspector().inspect(OvPath(L"logo.GIF"));
    const OvMediaType tiff = OvExtensionFileInspector().inspect(OvPath(L"SCAN.TIFF"));
    std::locale::global(previous);
    EXPECT_EQ("image/gif", mediaTypeText(gif));
    EXPECT_EQ("image/tiff", mediaTypeText(tiff));
}

TEST(OvFsCommonFileTest, LocalNameFollowsTheDisplayName)
{
    // One group goes through all steps, so a step may depend on the local name its predecessor
    // left.
    struct Step {
        const wchar_t* dn;
        const wchar_t* lfnBefore; // null: keep what the last step left
        const wchar_t* lfnAfter;
        bool changed;
    };
    // Each character that a file name may not hold becomes "_", so "a:b?.txt" gives "a_b_.txt".
    // "ab.txt" needs no replacement, and its local name is cleared. The result is true only if the
    // stored local name changed.
    const std::vector<Step> steps = {
        {L"a:b?.txt", L"", L"a_b_.txt", true},
        {L"a:b?.txt", nullptr, L"a_b_.txt", false},
        {L"ab.txt", nullptr, L"", true},
        {L"ab.txt", nullptr, L"", false},
        {L"x|y", L"", L"x_y", true},
        // Same length: valid characters are copied over, invalid ones kept
        // replaced.
        {L"z|y", nullptr, L"z_y", true},
        {L"q<>\\\"*/", L"abcdefg", L"q______", true},
        {L"a?", L"a_", L"a_", false},
    };
    OvFileGroup group;
    for (const Step& s : steps) {
        SCOPED_TRACE(wideStringToUtf8(s.dn));
        group.setDn(s.dn);
        // An empty string clears the local name, while null leaves it alone.
        if (s.lfnBefore)
            group.setLfn(s.lfnBefore);
        EXPECT_EQ(s.changed, group.updateLocalName());
        EXPECT_EQ(OvString(s.lfnAfter), group.getLfn());
    }

    // The local name wins once it is set; until then the display name stands in.
    OvFileGroup named;
    named.setDn(L"shown.txt");
    EXPECT_EQ(OvString(L"shown.txt"), named.getName());
    named.setLfn(L"local.txt");
    EXPECT_EQ(OvString(L"local.txt"), named.getName());

    // A part that is no datastore object has no display name to follow.
    OvFsCommonFile plain;
    plain.setLfn(L"x");
    EXPECT_FALSE(plain.updateLocalName());
    EXPECT_EQ(OvString(L"x"), plain.getName());
}

TEST(OvFsCommonFileTest, RemovalRequestFieldsAreLocal)
{
    OvFileRemovalRequest request;
    request.setStorageKey(L"file:///data/x");
    request.setGroupDsId(OvDsId(L"/5/abc"));
    request.setFileInfoKey(L"!3_101");
    OvRecord record;
    request.save(record);
    // Type, flags and values are checked on the record that came back, not on the one save()
    // filled.
    record = ovThroughBytes(record);
    EXPECT_TRUE(record.getObjectType().isA(OvString(L"OvFileRemovalRequest")));
    for (const char* name : {"frr_storage_key", "frr_dsid", "frr_file_info_key"}) {
        // ASSERT ends the test at a missing field, before its flags are read.
        ASSERT_TRUE(record.findField(name).isValid()) << name;
        EXPECT_EQ(OvRecordField::FLAG_LOCAL, record.findField(name).getFlags()) << name;
    }
    OvFileRemovalRequest loaded;
    loaded.load(record);
    EXPECT_EQ(OvString(L"file:///data/x"), loaded.getStorageKey());
    EXPECT_EQ(OvString(L"/5/abc"), loaded.getGroupDsId().getPath());
    EXPECT_EQ(OvString(L"!3_101"), loaded.getFileInfoKey());
}

} // namespace
