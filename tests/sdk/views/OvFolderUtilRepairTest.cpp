// What the program receives from the folder utility: from the name repair,
// null exactly when the name was refused, with the bits that say why, the
// repaired name otherwise, also when a rule changed it; and the engine's
// rules for names from the account and the places built from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "OvFolderUtil.h"
#include "OvFolderUtilImpl.h"
#include "OvString.h"
#include "OvTempDir.h"

TEST(OvFolderUtilRepairTest, ARefusedNameIsNullAndARepairedOneIsText)
{
    struct Case {
        const char* what;
        const wchar_t* name; // may be null
        std::wstring parent;
        unsigned flags;
        const wchar_t* expected; // null: refused
        unsigned status;
    };
    const std::wstring deep(250, L'p');
    const std::vector<Case> cases = {
        {"kept as typed", L"notes.txt", L"/home/ann", 63, L"notes.txt", 0},
        {"trimmed: text and bit 1", L"  notes.txt. ", L"", 1, L"notes.txt", 1},
        {"only dots", L"...", L"", 1, nullptr, 1},
        {"empty", L"", L"", 63, nullptr, 1},
        {"null name is empty", nullptr, L"", 63, nullptr, 1},
        {"invalid character", L"a:b", L"", 2, nullptr, 2},
        {"invalid character, rule off", L"a:b", L"", 1, L"a:b", 0},
        {"device name", L"com1.txt", L"", 4, nullptr, 4},
        {"parent too long", L"a.txt", deep, 8, nullptr, 8},
        {"shortened: text and bit 8", L"abcdefghij.txt", std::wstring(245, L'p'), 8, L"a.txt", 8},
        {"excluded name", L"Thumbs.db", L"", 16, nullptr, 16},
        {"excluded extension", L"mail.pst", L"", 32, nullptr, 32},
    };
    OVIMPL::OvFolderUtilImpl util;
    for (const Case& c : cases) {
        unsigned status = 12345;
        wchar_t* repaired = util.repairFilename(c.name, c.parent.c_str(), c.flags, status);
        if (c.expected) {
            ASSERT_NE(nullptr, repaired) << c.what;
            EXPECT_EQ(std::wstring(c.expected), std::wstring(repaired)) << c.what;
        } else {
            EXPECT_EQ(nullptr, repaired) << c.what;
        }
        EXPECT_EQ(c.status, status) << c.what;
        delete[] repaired;
    }
}

// The engine's rules as the program gets them: an account name becomes the
// engine's local name (NUL inside included), copies are named as the engine
// names conflict copies, and a target is judged as the engine judges its
// own, on the disk as it is now.
TEST(OvFolderUtilRepairTest, LocalNamesCopyNamesAndTargetsFollowTheEnginesRules)
{
    struct NameCase {
        std::wstring name;
        std::wstring local;
    };
    const std::vector<NameCase> names = {
        {L"", L"_"},           {L".", L"_"},         {L"..", L"__"},
        {L"../.config", L".._.config"}, {L"a:b", L"a_b"}, {std::wstring(L"n\0ul", 4), L"n_ul"},
        {L"report.txt", L"report.txt"},
    };
    for (const NameCase& c : names) {
        wchar_t* local = OV::OvFolderUtil::getLocalName(c.name.c_str(), c.name.size());
        ASSERT_NE(nullptr, local);
        EXPECT_EQ(c.local, std::wstring(local));
        delete[] local;
    }

    struct CopyCase {
        const wchar_t* name;
        const wchar_t* origin;
        int number;
        const wchar_t* expected; // null: none
    };
    const std::vector<CopyCase> copies = {
        {L"report.txt", nullptr, 1, L"report (1).txt"},
        {L"report.txt", nullptr, 2, L"report (2).txt"},
        {L"report (1).txt", nullptr, 2, L"report (2).txt"},
        {L".profile", nullptr, 1, L".profile (1)"},
        {L"report.txt", L"Office PC", 2, L"report (from Office PC - 2).txt"},
        {L"report.txt", nullptr, 0, nullptr},
        {L"report.txt", nullptr, 65, nullptr},
        {nullptr, nullptr, 1, nullptr},
    };
    for (const CopyCase& c : copies) {
        wchar_t* copy = OV::OvFolderUtil::getConflictName(c.name, c.origin, c.number);
        if (c.expected) {
            ASSERT_NE(nullptr, copy) << c.number;
            EXPECT_EQ(std::wstring(c.expected), std::wstring(copy));
        } else {
            EXPECT_EQ(nullptr, copy) << c.number;
        }
        delete[] copy;
    }

    OvTempDir dir;
    const std::string root = dir.path();
    ASSERT_EQ(0, ::mkdir((root + "/sub").c_str(), 0700));
    ASSERT_EQ(0, ::symlink("/etc", (root + "/link").c_str()));
    struct TargetCase {
        std::string target;
        bool accepted;
    };
    const std::vector<TargetCase> targets = {
        {root + "/sub/file", true},     {root + "/new", true},       {root + "/link/passwd", false},
        {root + "/link", false},        {root + "/../x", false},     {"/etc/passwd", false},
        {root, false},
    };
    const std::wstring wideRoot = ovFromOsString(root);
    for (const TargetCase& c : targets) {
        wchar_t* refusal =
            OV::OvFolderUtil::checkLocalTarget(wideRoot.c_str(), ovFromOsString(c.target).c_str());
        EXPECT_EQ(c.accepted, refusal == nullptr) << c.target;
        delete[] refusal;
    }
}
