// The file-name rules: which names are never synchronised, and how a typed
// name is cleaned, shortened or refused; and the group class of a new file.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include "OvFileGroup.h"
#include "OvFileGroupMaker.h"
#include "OvFolderHelper.h"
#include "OvMediaType.h"
#include "OvPath.h"

// Runs OvFolderHelper's name rules over tables of inputs, then checks which group class a path
// yields and how the media type patterns that steer this choice match. The name checks work on
// text alone, so their rows are independent and no file is made for them. The group test does have
// shared state: it registers a maker through a free function, sees an already constructed helper
// use it, and removes it again so that later lookups give plain groups.
TEST(OvFolderHelperTest, CheckExcludedClassifiesTheLastComponent)
{
    struct Case {
        const wchar_t* path;
        int expected;
    };
    // The last component decides: "desktop.ini/a.txt" is judged as "a.txt" and passes, while "a/"
    // leaves an empty component and is invalid. A backslash is no separator but a forbidden
    // character. An extension counts only after a stem, so ".lnk" passes and "link.Lnk" does not,
    // and a temporary needs at least one character between ".~ov" and ".part".
    const std::vector<Case> cases = {
        {L"desktop.ini", OvFolderHelper::kExcludedName},
        {L"/home/u/Sync/DESKTOP.INI", OvFolderHelper::kExcludedName},
        {L"thumbs.DB", OvFolderHelper::kExcludedName},
        {L"a/EHTHUMBS.db", OvFolderHelper::kExcludedName},
        {L"a/ehThumbs_Vista.db", OvFolderHelper::kExcludedName},
        {L"PAGEFILE.SYS", OvFolderHelper::kExcludedName},
        {L"x/.ds_store", OvFolderHelper::kExcludedName},
        {L"X.PST", OvFolderHelper::kExcludedExtension},
        {L"dir/link.Lnk", OvFolderHelper::kExcludedExtension},
        {L".lnk", OvFolderHelper::kNotExcluded},
        {L".pst", OvFolderHelper::kNotExcluded},
        {L"", OvFolderHelper::kInvalidName},
        {L"a/", OvFolderHelper::kInvalidName},
        {L"a\\b", OvFolderHelper::kInvalidName},
        {L"/home/u/a\\b.txt", OvFolderHelper::kInvalidName},
        {L"desktop.ini/a.txt", OvFolderHelper::kNotExcluded},
        {L"desktop.ini.txt", OvFolderHelper::kNotExcluded},
        {L"a.txt", OvFolderHelper::kNotExcluded},
        // The temporaries content is written under until it lands.
        {L"/home/u/Sync/.~ovAb12Cd.part", OvFolderHelper::kExcludedName},
        {L".~OVXYZ.PART", OvFolderHelper::kExcludedName},
        {L".~ov.part", OvFolderHelper::kNotExcluded},
        {L"a.~ovAb12Cd.part", OvFolderHelper::kNotExcluded},
        {L".~ovAb12Cd.partial", OvFolderHelper::kNotExcluded},
        {L".~ovAb12Cd.part/a.txt", OvFolderHelper::kNotExcluded},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, OvFolderHelper::checkExcluded(c.path)) << ovToOsString(c.path);
}

TEST(OvFolderHelperTest, RepairFilenameCleansShortensAndRejects)
{
    // With all rules on, a row shows which one wins or that none applies; rows with a single flag
    // show that rule working alone.
    const int all = OvFolderHelper::kTrimWhitespace | OvFolderHelper::kRejectInvalidChars
                    | OvFolderHelper::kRejectDeviceNames | OvFolderHelper::kLimitPathLength
                    | OvFolderHelper::kClassifyExcludedNames | OvFolderHelper::kClassifyExcludedExtensions;
    struct Case {
        const char* name;
        OvString input;
        size_t parentLength;
        int flags;
        OvString expected;
        int status;
    };
    // The expected status is a set of bits: 1 cleaned or empty, 2 invalid character, 4 device
    // name, 8 too long, 16 excluded name, 32 excluded extension. A parent of 245 leaves room for
    // five characters, so "abcdef.txt" loses stem letters and becomes "a.txt"; a parent of 250
    // leaves none. The exclusion check sees the shortened name: "abcd.lnk" is cut, still ends in
    // ".lnk", and is refused with 32 | 8. "Nul.tar.gz" passes because only the last extension is
    // taken off before the device name check.
    const std::vector<Case> cases = {
        {"empty", L"", 0, all, L"", 1},
        {"trimmed", L"  name .", 0, OvFolderHelper::kTrimWhitespace, L"name", 1},
        {"three dots", L"...", 0, OvFolderHelper::kTrimWhitespace, L"", 1},
        {"only blanks", L"   ", 0, OvFolderHelper::kTrimWhitespace, L"", 1},
        {"leading dot kept", L".profile", 0, all, L".profile", 0},
        {"tab replaced", L"a\tb", 0, OvFolderHelper::kTrimWhitespace, L"a b", 1},
        {"untouched without the flag", L" a ", 0, 0, L" a ", 0},
        {"question mark", L"a?b", 0, all, L"", 2},
        {"backslash", L"a\\b", 0, OvFolderHelper::kRejectInvalidChars, L"", 2},
        {"tab without trimming", L"a\tb", 0, OvFolderHelper::kRejectInvalidChars, L"", 2},
        {"room 5", L"abcdef.txt", 245, OvFolderHelper::kLimitPathLength, L"a.txt", 8},
        {"extension wider than the room", L"a.abcdefgh", 245, OvFolderHelper::kLimitPathLength, L"a.abc", 8},
        {"fits", L"abcd", 245, OvFolderHelper::kLimitPathLength, L"abcd", 0},
        {"parent too long", L"a", 250, OvFolderHelper::kLimitPathLength, L"", 8},
        {"COM1 with extension", L"COM1.txt", 0, all, L"", 4},
        {"com1 in lower case", L"com1", 0, OvFolderHelper::kRejectDeviceNames, L"", 4},
        {"NUL", L"Nul.tar.gz", 0, OvFolderHelper::kRejectDeviceNames, L"Nul.tar.gz", 0},
        {"nul base", L"nul.gz", 0, OvFolderHelper::kRejectDeviceNames, L"", 4},
        {"COM10", L"COM10", 0, all, L"COM10", 0},
        {"LPT0", L"LPT0", 0, all, L"LPT0", 0},
        {"excluded name", L"Desktop.ini", 0, OvFolderHelper::kClassifyExcludedNames, L"", 16},
        {"excluded extension", L"mail.pst", 0, OvFolderHelper::kClassifyExcludedExtensions, L"", 32},
        {"shortened into an excluded extension", L"abcd.lnk", 244, all, L"", 32 | 8},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a call that forgets to set the status fails.
        int status = -1;
        // Only the length of the parent matters to these rows, so it is filled with one repeated
        // letter.
        const OvString parent(c.parentLength, L'p');
        EXPECT_EQ(c.expected, OvFolderHelper::repairFilename(c.input, parent, c.flags, status)) << c.name;
        EXPECT_EQ(c.status, status) << c.name;
    }
}

TEST(OvFolderHelperTest, InvalidCharacterTextIsSeventeenCharacters)
{
    // Nine forbidden characters joined by eight blanks make the 17 counted below.
    const OvString text = OvFolderHelper::getInvalidFileNameChars();
    EXPECT_EQ(L"/ \\ ? * : | \" < >", text);
    EXPECT_EQ(17u, text.size());
}

namespace {

// A group class of a test's own, for a media type no record library claims.
class HelperTestTextGroup : public OvFileGroup {
};

} // namespace

TEST(OvFolderHelperTest, NewFilesBecomeTheGroupOfTheNewestMakerThatClaimsTheirType)
{
    // Built before the maker is registered, which shows that makers are looked up at each
    // createFileGroup call and not when the helper is constructed.
    const OvFolderHelper helper;
    // A file of a type no record library claims is a plain group (the
    // client's records claim photos and music once they are loaded).
    for (const wchar_t* path : {L"/s/a.zip", L"/s/b.txt", L"/s/none"}) {
        const std::unique_ptr<OvFileGroup> group = helper.createFileGroup(OvPath(path));
        ASSERT_TRUE(group) << ovToOsString(path);
        // Applied to a reference to a polymorphic object, typeid gives the dynamic class. The
        // comparison is exact, so a class derived from OvFileGroup would fail here.
        const OvFileGroup& made = *group;
        EXPECT_EQ(typeid(OvFileGroup), typeid(made)) << ovToOsString(path);
    }

    // Patterns ignore letter case; a type without subtype claims all of it.
    const OvFileGroupMaker* textMaker = ovRegisterFileGroupMaker(
        OvMediaTypePattern("TEXT"), std::make_unique<OvTrivialFileGroupMaker<HelperTestTextGroup>>());
    struct Case {
        const wchar_t* path;
        bool textGroup;
    };
    // "page.html" is claimed although its subtype differs from that of "notes.txt", since the
    // pattern names only the type. The picture and the archive must not reach the text maker.
    for (const Case& c : {Case{L"/s/notes.txt", true}, Case{L"/s/NOTES.TXT", true}, Case{L"/s/page.html", true},
                          Case{L"/s/a.jpg", false}, Case{L"/s/archive.zip", false}}) {
        const std::unique_ptr<OvFileGroup> group = helper.createFileGroup(OvPath(c.path));
        ASSERT_TRUE(group);
        const OvFileGroup& made = *group;
        EXPECT_EQ(c.textGroup, typeid(HelperTestTextGroup) == typeid(made)) << ovToOsString(c.path);
    }
    // The pointer returned by the registration serves as the handle for removal. The same path
    // that gave a text group above must give a plain one afterwards.
    ovRemoveFileGroupMaker(textMaker);
    const std::unique_ptr<OvFileGroup> plain = helper.createFileGroup(OvPath(L"/s/notes.txt"));
    const OvFileGroup& made = *plain;
    EXPECT_EQ(typeid(OvFileGroup), typeid(made));
}

TEST(OvFolderHelperTest, MediaTypePatternsMatchTypeThenSubtype)
{
    struct Case {
        OvMediaTypePattern pattern;
        OvMediaType type;
        bool matches;
    };
    // An empty pattern matches everything, and one without a subtype matches each subtype of its
    // type. Both parts must agree: "audio/mp4" does not match VIDEO_MP4 although the subtypes are
    // equal. Subtypes are compared whole, so "jpe" is no match for "jpeg".
    const std::vector<Case> cases = {
        {OvMediaTypePattern(), OvMediaType::AUDIO_MPEG, true},
        {OvMediaTypePattern("image", "jpeg"), OvMediaType::IMAGE_JPEG, true},
        {OvMediaTypePattern("Image", "JPEG"), OvMediaType::IMAGE_JPEG, true},
        {OvMediaTypePattern("image", "jpeg"), OvMediaType::IMAGE_PNG, false},
        {OvMediaTypePattern("audio", "mp4"), OvMediaType::VIDEO_MP4, false},
        {OvMediaTypePattern("audio"), OvMediaType::AUDIO_MP4, true},
        {OvMediaTypePattern("audio"), OvMediaType::VIDEO_MP4, false},
        {OvMediaTypePattern("image", "jpe"), OvMediaType::IMAGE_JPEG, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.matches, c.pattern.matches(c.type)) << c.type.getType() << "/" << c.type.getSubtype();
}
