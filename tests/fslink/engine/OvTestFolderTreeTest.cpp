// The folder tree the folder sync tests compare: what tells two trees apart,
// and the original paths of what went to a Trash.
#include "OvTestFolderTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "OvTempDir.h"

// Each test builds a small directory in temp folders, reads it back through OvTestFolderTree, and
// compares the result with literal names, sizes and hashes.
TEST(OvTestFolderTreeTest, TwoTreesDifferByNameKindSizeAndBytes)
{
    OvTempDir a;
    OvTempDir b;
    for (const OvTempDir* dir : {&a, &b}) {
        ASSERT_EQ(0, ::mkdir(dir->file("sub").c_str(), 0700));
        ovTestWriteFile(dir->file("sub/same.txt"), "same");
    }
    // Two separate roots with the same contents compare equal, so the root's own path plays no
    // part in the comparison.
    EXPECT_TRUE(OvTestFolderTree::read(a.path()).differences(OvTestFolderTree::read(b.path())).empty());
    ovTestWriteFile(a.file("only-a"), "x");
    ovTestWriteFile(b.file("only-b"), "x");
    // Both files are three bytes long, so the size can't tell them apart and the contents must.
    ovTestWriteFile(a.file("bytes"), "abc");
    ovTestWriteFile(b.file("bytes"), "abd");
    ovTestWriteFile(a.file("kind"), "");
    ASSERT_EQ(0, ::mkdir(b.file("kind").c_str(), 0700));
    const OvTestFolderTree left = OvTestFolderTree::read(a.path());
    // The list is in name order: "~" marks a name in both trees whose entries differ, "-" one only
    // in the left tree, "+" one only in the right.
    EXPECT_EQ((std::vector<std::string>{"~bytes", "~kind", "-only-a", "+only-b"}),
              left.differences(OvTestFolderTree::read(b.path())));
    EXPECT_EQ(OvTestFolderTree::sha1OfBytes("same"), left.entries().at("sub/same.txt").sha1);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", OvTestFolderTree::sha1OfBytes("abc"));
    EXPECT_NE(std::string::npos, left.describe().find("sub folder\n"));
}

TEST(OvTestFolderTreeTest, ATrashListsItsEntriesWithTheirDecodedOriginalPaths)
{
    OvTempDir trash;
    // A Trash that doesn't exist reads as empty.
    EXPECT_TRUE(OvTestFolderTree::readTrash(trash.file("missing")).empty());
    ASSERT_EQ(0, ::mkdir(trash.file("files").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(trash.file("info").c_str(), 0700));
    ovTestWriteFile(trash.file("files/a b.txt"), "gone");
    ovTestWriteFile(trash.file("info/a b.txt.trashinfo"),
                    "[Trash Info]\nPath=/home/u/Sync/a%20b.txt\nDeletionDate=2026-12-15T20:00:00\n");
    const std::vector<OvTestFolderTree::TrashEntry> entries = OvTestFolderTree::readTrash(trash.path());
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("a b.txt", entries[0].name);
    EXPECT_EQ("/home/u/Sync/a b.txt", entries[0].originalPath);
    // Four is the length of "gone", the file's contents.
    EXPECT_EQ(4, entries[0].entry.size);
}
