// What the program receives from the folder utility's name repair: null
// exactly when the name was refused, with the bits that say why; the
// repaired name otherwise, also when a rule changed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvFolderUtilImpl.h"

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
