/*
 * Pins down how an identifier of the form /ov/<bucket>/<unique> is built, parsed and extended.
 * Construction only normalises the path, and validity is decided later, when parse or an accessor
 * reads the text. The parse tests therefore check the returned values together with the log lines,
 * using a capture on the datastore.dsid_manager logger that must be cleared between steps for the
 * counts to hold. The last two tests compare the bucket read here with the one OvPath reads, so
 * that both keep one grammar.
 */
#include "OvDsId.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvLogManager.h"
#include "OvTestLogCapture.h"

namespace {

struct ParseCase {
    const wchar_t* text;
    bool valid;
    int32_t bucket;          // what getBucket answers
    const wchar_t* unique;   // what a successful parse gives
    const wchar_t* failure;  // the logged reason, null when valid
};

// The letter a is allowed in a unique part, so length alone decides whether such an identifier
// parses.
OvString longUnique(size_t n) { return OvString(n, L'a'); }

// The bare message of a failed parse: "<file>:<line> <id>: <reason>".
bool endsWith(const OvString& text, const OvString& tail)
{
    // The size test must come first: the sizes are unsigned, so a 3-character text with a
    // 5-character tail would wrap to a huge offset and make compare throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST(OvDsIdTest, ParseAcceptsTheGrammarAndNamesEachFailure)
{
    // The reason depends on where reading stops. A leading blank, as in " 7", fails the
    // conversion, while a trailing one, as in "5 ", counts as extra characters. A lone 0 has its
    // own reason, but 00 is a leading zero; likewise -1 is named while -5 is a failed conversion.
    // Once the bucket has been read, a bad unique part still reports it: /ov/5/ABC gives 5 with an
    // empty unique part.
    const std::vector<ParseCase> cases = {
        {L"/ov/1", true, 1, L"", nullptr},
        {L"/ov/7/12_3", true, 7, L"12_3", nullptr},
        {L"/ov/2147483647/quota", true, 2147483647, L"quota", nullptr},
        // One reading of a bucket number for the whole core: digits only, no
        // sign, blank or leading zero, 1 to 2^31 - 1 (as OvPath reads it).
        {L"/ov/-5/a_b", false, -1, L"", L"Bucket conversion failed"},
        {L"/ov/+5/a", false, -1, L"", L"Bucket conversion failed"},
        {L"/ov/ 7/x", false, -1, L"", L"Bucket conversion failed"},
        {L"/ov/7abc/x", false, -1, L"", L"Extra chars at end of bucket"},
        {L"/ov/007/x", false, -1, L"", L"Leading zero in bucket"},
        {L"/ov/00", false, -1, L"", L"Leading zero in bucket"},
        {L"/ov/10/x", true, 10, L"x", nullptr},
        {L"/ov/", false, -1, L"", L"Incorrect domain"}, // normalises to the base alone
        {L"/ov", false, -1, L"", L"Incorrect domain"},
        {L"/other/5/a", false, -1, L"", L"Incorrect domain"},
        {L"/ovx/5/a", false, -1, L"", L"Incorrect domain"},
        {L"ov/5/a", false, -1, L"", L"Incorrect domain"},
        {L"/ov/0/a", false, -1, L"", L"BucketId set to 0"},
        {L"/ov/-1/a", false, -1, L"", L"BucketId set to -1"},
        {L"/ov/-1", false, -1, L"", L"BucketId set to -1"},
        {L"/ov/12x/a", false, -1, L"", L"Extra chars at end of bucket"},
        {L"/ov/5 /a", false, -1, L"", L"Extra chars at end of bucket"},
        {L"/ov/abc/a", false, -1, L"", L"Bucket conversion failed"},
        {L"/ov/99999999999/a", false, -1, L"", L"Bucket conversion failed"},
        {L"/ov/2147483648", false, -1, L"", L"Bucket conversion failed"},
        {L"/ov/5/ABC", false, 5, L"", L"unique part of DsId doesn't conform to [a-z,0-9,_]"},
        {L"/ov/5/a/b", false, 5, L"", L"unique part of DsId doesn't conform to [a-z,0-9,_]"},
        {L"/ov/5/a-b", false, 5, L"", L"unique part of DsId doesn't conform to [a-z,0-9,_]"},
        {L"/ov/5/\x00e9t\x00e9", false, 5, L"", L"unique part of DsId doesn't conform to [a-z,0-9,_]"},
    };
    OvTestLogCapture capture(ovGetLogger(L"datastore.dsid_manager"), 5);
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(ovToOsString(c.text));
        const OvDsId id(c.text);
        capture.clear();

        // Neither 99 nor "stale" is an expected result, so a parse that left an output untouched
        // on failure would be caught.
        int32_t bucket = 99;
        OvString unique = L"stale";
        EXPECT_EQ(c.valid, id.parse(bucket, unique, true));
        EXPECT_EQ(c.bucket, bucket);
        EXPECT_EQ(OvString(c.unique), unique);
        EXPECT_EQ(c.valid, id.isValid());

        // isValid has also run since the clear, so a single line here shows that it stayed silent
        // and that parse logged just once.
        const std::vector<OvString> lines = capture.messages();
        if (c.failure) {
            // ASSERT rather than EXPECT, because the checks below index the first line and must
            // not run on an empty list.
            ASSERT_EQ(1u, lines.size());
            EXPECT_TRUE(endsWith(lines[0], id.getPath() + L": " + c.failure)) << ovToOsString(lines[0]);
            // Position 0 means the message starts with the source file name; the line number after
            // it is left unchecked so that edits to the parser don't break the test.
            EXPECT_EQ(0u, lines[0].find(L"OvDsId.cpp:")) << ovToOsString(lines[0]);
        } else {
            EXPECT_TRUE(lines.empty());
        }

        // The accessors parse again: getBucket and getUniquePart log, isValid
        // and isBucketRoot do not.
        capture.clear();
        EXPECT_EQ(c.bucket, id.getBucket());
        EXPECT_EQ(OvString(c.unique), id.getUniquePart());
        // Two lines for a bad identifier, one from each accessor, even where getBucket still
        // answers 5.
        EXPECT_EQ(c.failure ? 2u : 0u, capture.messages().size());
        capture.clear();
        id.isValid();
        id.isBucketRoot();
        EXPECT_TRUE(capture.messages().empty());
    }
}

TEST(OvDsIdTest, UniquePartLengthLimitIsSixtyFourCharacters)
{
    OvTestLogCapture capture(ovGetLogger(L"datastore.dsid_manager"), 5);
    const OvDsId atLimit(L"/ov/3/" + longUnique(64));
    EXPECT_TRUE(atLimit.isValid());
    EXPECT_EQ(longUnique(64), atLimit.getUniquePart());

    const OvDsId overLimit(L"/ov/3/" + longUnique(65));
    EXPECT_FALSE(overLimit.isValid());
    EXPECT_EQ(3, overLimit.getBucket());
    // Only getBucket on the longer identifier logs here: isValid is silent, and the 64-character
    // one parses without a failure.
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_TRUE(endsWith(capture.messages()[0], L": unique part of DsId is too long"));
}

TEST(OvDsIdTest, EmptyIdentifierIsInvalidWithoutParseAndLogsOnlyWhenAsked)
{
    OvTestLogCapture capture(ovGetLogger(L"datastore.dsid_manager"), 5);
    const OvDsId empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(-1, empty.getBucket());
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_TRUE(endsWith(capture.messages()[0], L": Empty DsId"));

    // Disabled level 5: the parse still fails, silently.
    OvTestLogCapture quiet(ovGetLogger(L"datastore.dsid_manager"), 4);
    // The text would fail with "BucketId set to 0", which is logged at level 5; capturing at level
    // 4 filters it out without changing the answer of -1.
    EXPECT_EQ(-1, OvDsId(L"/ov/0").getBucket());
    EXPECT_TRUE(quiet.messages().empty());
}

TEST(OvDsIdTest, BucketRootIsTrueWithoutUniquePartAndForUnparsableIds)
{
    // A failed parse leaves the unique part empty, which looks the same as an identifier that has
    // none. That is why /ov/5/ABC counts as a root although it names something below bucket 5.
    EXPECT_TRUE(OvDsId(L"/ov/1").isBucketRoot());
    EXPECT_FALSE(OvDsId(L"/ov/1/quota").isBucketRoot());
    EXPECT_TRUE(OvDsId(L"/ov/0/quota").isBucketRoot()); // callers test isValid first
    EXPECT_TRUE(OvDsId(L"/ov/5/ABC").isBucketRoot());
}

TEST(OvDsIdTest, ConstructionNormalisesWithoutChecking)
{
    // Doubled and trailing slashes go, "." is dropped and "x/.." cancels out. Capitals and blanks
    // stay, since nothing is rejected at this stage.
    EXPECT_EQ(OvString(L"/ov/7/quota"), OvDsId(L"/ov//7/quota/").getPath());
    EXPECT_EQ(OvString(L"/ov/7"), OvDsId(OvString(L"/ov/7/./x/..")).getPath());
    EXPECT_EQ(OvString(L"/NOT/an id"), OvDsId(L"/NOT/an id").getPath());
    EXPECT_EQ(OvString(L"/ov/3"), OvDsId(OvPath(L"/ov/3/")).getPath());
    EXPECT_TRUE(OvDsId().isEmpty());
}

TEST(OvDsIdTest, AppendNumberAddsAComponentOrJoinsTheLastOne)
{
    struct Case {
        const wchar_t* start;
        int64_t number;
        wchar_t join;
        const wchar_t* expected;
    };
    // A join of 0 starts a new component, and another character glues the number to the last one.
    // The result isn't validated: /ov/7/-3 is produced although a minus sign can't appear in a
    // unique part.
    const std::vector<Case> cases = {
        {L"/ov", 7, 0, L"/ov/7"},
        {L"/ov/7", -3, 0, L"/ov/7/-3"},
        {L"/ov/4/acl", 5, L'_', L"/ov/4/acl_5"},
        {L"/ov/7/12", 9223372036854775807LL, L'_', L"/ov/7/12_9223372036854775807"},
        {L"/ov/7/12", -1, L'_', L"/ov/7/12_-1"},
        {L"", 7, 0, L"/7"},
    };
    for (const Case& c : cases) {
        OvDsId id(c.start);
        id.appendNumber(c.number, c.join);
        EXPECT_EQ(OvString(c.expected), id.getPath()) << ovToOsString(c.start);
    }
    OvDsId small(L"/ov");
    // Without a join character a component is added, and the returned identifier allows the call
    // to be chained.
    EXPECT_EQ(OvString(L"/ov/12"), small.appendNumber(int32_t(12)).getPath());
}

TEST(OvDsIdTest, ParseAndPathReadTheSameBucket)
{
    // The identifier parse and the path's bucket number once disagreed on
    // these; now each text is one bucket or none for both.
    const struct {
        const wchar_t* path;
        int32_t bucket;
    } cases[] = {
        {L"/ov/7/x", 7},   {L"/ov/7abc/x", -1}, {L"/ov/+7/x", -1}, {L"/ov/ 7/x", -1}, {L"/ov/007/x", -1},
        {L"/ov/-7/x", -1}, {L"/ov/0/x", -1},    {L"/ov/2147483647/x", 2147483647}, {L"/ov/2147483648/x", -1},
    };
    // When a row is added, both readers must agree on it. The limits are covered by 2147483647,
    // which is a bucket, and 2147483648, which is none.
    for (const auto& c : cases) {
        EXPECT_EQ(OvDsId(c.path).getBucket(), c.bucket) << ovToOsString(c.path);
        EXPECT_EQ(OvPath(c.path).getBucketNumber(), c.bucket) << ovToOsString(c.path);
    }
}

TEST(OvDsIdTest, PathBucketNumberCountsBelowTheManagersBase)
{
    // Only the component directly below /ov counts, so deeper ones don't change the answer. A
    // missing number, a bad one and a foreign base all give -1, with nothing to tell them apart.
    EXPECT_EQ(7, OvPath(L"/ov/7/a/b").getBucketNumber());
    EXPECT_EQ(7, OvPath(L"/ov/7").getBucketNumber());
    EXPECT_EQ(-1, OvPath(L"/ov/12x/a").getBucketNumber()); // not a bucket, as for the parse
    EXPECT_EQ(-1, OvPath(L"/ov/0/a").getBucketNumber());
    EXPECT_EQ(-1, OvPath(L"/ov").getBucketNumber());
    EXPECT_EQ(-1, OvPath(L"/other/7/a").getBucketNumber());
    EXPECT_EQ(-1, OvPath(L"").getBucketNumber());
}
