// The local file record: masked copies and comparisons, its log and mask
// texts, its stored form with '/' paths, the root record, and the case fold
// of local paths.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "OvFileNameHandler.h"
#include "OvFsInfo.h"
#include "OvFsRoot.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvTestObjectLoad.h"

namespace {

// Exercises the OvFsInfo record in memory and through OvRecord: copying and comparing by field
// mask, its texts, saving, packing and loading. The helper gives all ten members a value that
// differs from the default, so a member lost or wrongly kept on the way shows up in a comparison.
// Stored records are rebuilt by OvObjectManager from their type, which also covers the derived
// OvFsRoot. The last test stands apart and checks the upper-case fold of paths by itself.
OvFsInfo fullFsInfo()
{
    OvFsInfo info;
    info.setFsPath(L"/home/u/Sync/a.txt");
    info.setFsId(7);
    info.setDsId(OvDsId(L"/ov/7/a"));
    info.setCreationTime(100);
    info.setLastWriteTime(200);
    info.setFileSize(300);
    info.setNativeAttributes(0x20);
    info.setFileKey(L"key");
    info.setReconcileFlags(OvFsInfo::kFirstSave);
    info.setReconcileChid(9);
    return info;
}

} // namespace

TEST(OvFsInfoTest, MaskedCopyKeepsTheFileFactsAndOnlyTheMaskedLinks)
{
    const OvFsInfo full = fullFsInfo();
    // Even with mask 0 this constructor copies the path, file id, times, size and attributes. The
    // mask governs only the four links: dsid, file key, reconcile flags and reconcile chid.
    const OvFsInfo bare(full, 0);
    EXPECT_EQ(full.getFsPath(), bare.getFsPath());
    EXPECT_EQ(7, bare.getFsId());
    EXPECT_EQ(100, bare.getCreationTime());
    EXPECT_EQ(200, bare.getLastWriteTime());
    EXPECT_EQ(300, bare.getFileSize());
    EXPECT_EQ(0x20u, bare.getNativeAttributes());
    EXPECT_TRUE(bare.getDsId().isEmpty());
    EXPECT_TRUE(bare.getFileKey().empty());
    EXPECT_EQ(0u, bare.getReconcileFlags());
    EXPECT_EQ(0u, bare.getReconcileChid());
    // compare returns the bits of the members that differ, here just the four links left out of
    // the copy.
    EXPECT_EQ(OvFsInfo::kDsIdField | OvFsInfo::kFileKeyField | OvFsInfo::kReconcileFlagsField
                  | OvFsInfo::kReconcileChidField,
              bare.compare(full, OvFsInfo::kAllFields));

    const OvFsInfo linked(full, OvFsInfo::kAllFields);
    EXPECT_EQ(0u, linked.compare(full, OvFsInfo::kAllFields));

    // copyFields assigns exactly the masked members.
    OvFsInfo target;
    // Unlike the masked constructor, copyFields brings no file facts along: the path stays empty
    // and the size keeps its default of -1.
    target.copyFields(full, OvFsInfo::kFileKeyField | OvFsInfo::kFsIdField);
    EXPECT_EQ(L"key", target.getFileKey());
    EXPECT_EQ(7, target.getFsId());
    EXPECT_TRUE(target.getFsPath().empty());
    EXPECT_EQ(-1, target.getFileSize());
    EXPECT_EQ(OvFsInfo::kAllFields & ~(OvFsInfo::kFileKeyField | OvFsInfo::kFsIdField),
              target.compare(full, OvFsInfo::kAllFields));
}

TEST(OvFsInfoTest, CompareFoldsOnlyThePath)
{
    OvFsInfo a = fullFsInfo();
    OvFsInfo b = fullFsInfo();
    // Path and dsid both differ from the first record in letter case only. The path compares
    // equal, the dsid does not.
    b.setFsPath(L"/HOME/U/SYNC/A.TXT");
    b.setDsId(OvDsId(L"/OV/7/A"));
    EXPECT_EQ(0u, a.compare(b, OvFsInfo::kFsPathField));
    EXPECT_EQ(OvFsInfo::kDsIdField, a.compare(b, OvFsInfo::kDsIdField));
    EXPECT_EQ(OvFsInfo::kDsIdField, a.compare(b, OvFsInfo::kAllFields));
    b.setFsPath(L"/home/u/Sync/b.txt");
    EXPECT_EQ(OvFsInfo::kFsPathField, a.compare(b, OvFsInfo::kFsPathField));
    // Bits outside the request are never reported.
    EXPECT_EQ(0u, a.compare(b, OvFsInfo::kFsIdField));
}

TEST(OvFsInfoTest, IsFileNeedsKnownAttributesWithoutTheDirectoryBit)
{
    struct Case {
        uint32_t attributes;
        bool file;
    };
    // Zero means that the attributes are not known, so it is not a file either. 0x11 has the
    // directory bit among others and is refused, while 0x1 lacks it and passes.
    for (const Case& c : std::vector<Case>{{0, false}, {0x10, false}, {0x11, false}, {0x20, true}, {0x1, true}}) {
        OvFsInfo info;
        info.setNativeAttributes(c.attributes);
        EXPECT_EQ(c.file, info.isFile()) << c.attributes;
    }
}

TEST(OvFsInfoTest, LogFormListsAllTenMembersInBitOrder)
{
    std::wostringstream empty;
    // A default record prints its zero times as nothing and its size as -1, which keeps an unset
    // size apart from an empty file.
    OvFsInfo().print(empty);
    EXPECT_EQ(L"[FsPath: , FsId: 0, DsId: <empty>, CreationTime: , LastWriteTime: , FileAttr: 0, "
              L"FileKey: <empty>, FileSize: -1, ReconcileFlags: 0, ReconcileChid: 0]",
              empty.str());

    OvFsInfo info = fullFsInfo();
    // A negative time is printed as its number, whereas the last write time of 200 becomes a date.
    info.setCreationTime(-5);
    std::wostringstream full;
    info.print(full);
    const OvString text = full.str();
    // The text is checked in two pieces around the last write time, because a local date depends
    // on the time zone of the machine.
    EXPECT_EQ(0u, text.find(L"[FsPath: /home/u/Sync/a.txt, FsId: 7, DsId: /ov/7/a, CreationTime: -5, LastWriteTime: "));
    EXPECT_NE(OvString::npos, text.find(L", FileAttr: 32, FileKey: key, FileSize: 300, ReconcileFlags: 1, ReconcileChid: 9]"));
    // The time is shown as a local date, not as its number.
    EXPECT_EQ(OvString::npos, text.find(L"LastWriteTime: 200,"));
}

TEST(OvFsInfoTest, FieldMaskTextNamesTheBitsInAscendingOrder)
{
    struct Case {
        uint32_t mask;
        const wchar_t* text;
    };
    // The order of the text comes from the bits and not from how the mask was put together, so
    // FsId precedes ReconcileChid. 0x400 belongs to no member and appears as Unknown.
    const std::vector<Case> cases = {
        {0, L"()"},
        {OvFsInfo::kFsPathField, L"(FsPath)"},
        {OvFsInfo::kReconcileChidField | OvFsInfo::kFsIdField, L"(FsId | ReconcileChid)"},
        {OvFsInfo::kAllFields, L"(FsPath | FsId | DsId | CreationTime | LastWriteTime | FileAttr | FileKey | "
                               L"FileSize | ReconcileFlags | ReconcileChid)"},
        {0x400 | OvFsInfo::kDsIdField, L"(DsId | Unknown)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, OvFsInfo::fieldMaskToString(c.mask)) << c.mask;
}

TEST(OvFsInfoTest, StoredPathUsesSlashAndLoadsUpperCased)
{
    OvFsInfo info;
    // The doubled slash must be gone from the stored path, which otherwise keeps its spelling.
    // Upper case appears only when the record is loaded.
    info.setFsPath(L"/home/u/Sync/dir//a.txt");
    info.setFsId(3);
    OvRecord record;
    info.save(record);
    OvPath stored;
    ASSERT_EQ(OvRecord::kFieldRead, record.getPathField("fs_path", stored));
    EXPECT_EQ(L"/home/u/Sync/dir/a.txt", stored.getPath());
    record.pack();

    std::unique_ptr<OvObject> loaded(OvObjectManager::instance().createObject(record));
    // createObject returns the base class, so the cast also proves that the stored type led to the
    // right class.
    auto* back = dynamic_cast<OvFsInfo*>(loaded.get());
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(L"/HOME/U/SYNC/DIR/A.TXT", back->getFsPath());
    EXPECT_EQ(3, back->getFsId());
}

// The record's own load reads what the generic exchange reads: the same
// members, the same defaults for a field that is absent or of another kind,
// and the same failure (the first required member that cannot be read).
TEST(OvFsInfoTest, LoadReadsWhatTheExchangeReads)
{
    std::vector<OvTestRecordChange> cases = ovTestPlainRecordChanges();
    // Members with a default accept an absent field or one of another kind; fs_path, fs_id and
    // dsid are required and make the load fail. A 64-bit attribute value is cut to 32 bits, so
    // 0x100000021 is read as 0x21. Fields are made absent by assigning a fresh record over the
    // saved one.
    cases.insert(cases.end(), {
        {"defaulted members of another kind", [](OvRecord& r) {
             r.setStringField("creat_time", OvString(L"yesterday"));
             r.setStringField("nw_at", OvString(L"rw"));
             r.setIntField("file_key", 5);
             r.setStringField("reco_chid", OvString(L"x"));
         }},
        {"wide attributes keep their low bits", [](OvRecord& r) { r.setUInt64Field("nw_at", 0x100000021ULL); }},
        {"only the required members", [](OvRecord& r) {
             OvRecord bare;
             bare.setPathField("fs_path", OvPath(L"/a/b.txt", L'/'));
             bare.setInt64Field("fs_id", 4);
             bare.setPathField("dsid", OvPath(L"/ov/7/b"));
             r = bare;
         }},
        {"path missing", [](OvRecord& r) {
             OvRecord bare;
             bare.setInt64Field("fs_id", 4);
             r = bare;
         }},
        {"path of another kind", [](OvRecord& r) { r.setIntField("fs_path", 3); }},
        {"fs id of another kind", [](OvRecord& r) { r.setStringField("fs_id", OvString(L"seven")); }},
        {"dsid missing", [](OvRecord& r) {
             OvRecord bare;
             bare.setPathField("fs_path", OvPath(L"/a", L'/'));
             bare.setInt64Field("fs_id", 4);
             r = bare;
         }},
    });
    for (const OvTestRecordChange& c : cases) {
        SCOPED_TRACE(c.name);
        OvRecord record;
        fullFsInfo().save(record);
        // The change goes in before pack, so both loads below see the same packed record.
        c.change(record);
        record.pack();

        OvFsInfo byExchange;
        const OvString exchangeFailure = ovTestLoadFailure(byExchange, record, true);
        // Starts out filled, with a stale path, while the other record starts with defaults. The
        // two can be equal only if the record's own load also resets the members whose fields are
        // absent.
        OvFsInfo byWalk = fullFsInfo();
        byWalk.setFsPath(L"/stale");
        EXPECT_EQ(exchangeFailure, ovTestLoadFailure(byWalk, record, false));
        // After a failed load only the failure texts are compared, not the members.
        if (!exchangeFailure.empty())
            continue;
        EXPECT_EQ(0u, byExchange.compare(byWalk, OvFsInfo::kAllFields));
        // compare ignores letter case in paths, so the exact spelling needs this extra check.
        EXPECT_EQ(byExchange.getFsPath(), byWalk.getFsPath());
    }
}

TEST(OvFsInfoTest, RootRecordHoldsOnlyTheRootPath)
{
    OvFsRoot root;
    root.setFsPath(L"/home/u/Sync");
    // Set only to show that the id is not stored: a loaded root has it back at 0.
    root.setFsId(5);
    root.setRootPath(L"/home/u/Sync");
    OvRecord record;
    root.save(record);
    EXPECT_TRUE(record.getObjectType().isA(OvString(L"OvFsRoot")));
    EXPECT_TRUE(record.getObjectType().isA(OvString(L"OvFsInfo")));
    for (const char* absent : {"fs_path", "fs_id", "dsid", "file_size"})
        EXPECT_FALSE(record.findField(absent).isValid()) << absent;
    record.pack();

    std::unique_ptr<OvObject> loaded(OvObjectManager::instance().createObject(record));
    auto* back = dynamic_cast<OvFsRoot*>(loaded.get());
    ASSERT_NE(nullptr, back);
    // The root path comes back in its own spelling, unlike the path of an ordinary record, which
    // is folded on loading.
    EXPECT_EQ(L"/home/u/Sync", back->getRootPath());
    EXPECT_TRUE(back->getFsPath().empty());
    EXPECT_EQ(0, back->getFsId());
    EXPECT_EQ(-1, back->getFileSize());
}

TEST(OvFileNameHandlerTest, FoldIsPerUnitAndKeepsTheLength)
{
    struct Case {
        const char* name;
        OvString input;
        OvString expected;
    };
    // Together the two units are U+10428, whose capital is U+10400. Each unit is folded alone, so
    // the pair must stay as it is.
    const OvString surrogatePair{wchar_t(0xD801), wchar_t(0xDC28)}; // a letter with a capital outside the BMP
    // Sharp s stays because its usual capital is two letters, which would change the length. The
    // title case letter U+01C5 goes to the full capital U+01C4, like its small form U+01C6.
    const std::vector<Case> cases = {
        {"empty", L"", L""},
        {"ascii", L"/home/u/a.txt", L"/HOME/U/A.TXT"},
        {"e acute, sharp s, dz caron", L"\u00e9/\u00df/\u01c6", L"\u00c9/\u00df/\u01c4"},
        {"dz title case", L"\u01c5", L"\u01c4"},
        {"greek and cyrillic", L"\u03b1\u0436", L"\u0391\u0416"},
        {"surrogates unchanged", surrogatePair, surrogatePair},
        {"lone surrogate unchanged", OvString(1, wchar_t(0xDC00)), OvString(1, wchar_t(0xDC00))},
        {"already upper", L"ABC", L"ABC"},
        {"ascii punctuation around the letters", L"@[`{~\x7f", L"@[`{~\x7f"},
    };
    for (const Case& c : cases) {
        OvString text = c.input;
        OvFileNameHandler::toUpperCase(text);
        EXPECT_EQ(c.expected, text) << c.name;
    }

    // Covers all 128 ASCII values, zero included. Only a to z may move, by 32: 'a' is 97 and
    // becomes 65, 'A'.
    OvString ascii;
    for (wchar_t c = 0; c < 0x80; ++c)
        ascii.push_back(c);
    OvString asciiFolded = ascii;
    OvFileNameHandler::toUpperCase(asciiFolded);
    for (wchar_t c = 0; c < 0x80; ++c)
        EXPECT_EQ(c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c, asciiFolded[c]) << int(c);

    OvString longPath(2000, L'a');
    // One accented letter in the middle of a long ASCII text: the thousand letters before it and
    // the letter itself must all be folded, with the length unchanged.
    longPath[1000] = L'\u00e9';
    OvFileNameHandler::toUpperCase(longPath);
    ASSERT_EQ(2000u, longPath.size());
    EXPECT_EQ(OvString(1000, L'A'), longPath.substr(0, 1000));
    EXPECT_EQ(L'\u00c9', longPath[1000]);
}
