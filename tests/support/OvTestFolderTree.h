// A folder tree as the folder sync tests compare it: every entry below a root
// by its relative path, with its kind, size and the SHA-1 of its bytes; two
// trees compared line by line; and a Trash folder listed with the original
// paths its descriptions (.trashinfo) give.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class OvTestFolderTree {
public:
    struct Entry {
        bool folder = false;
        int64_t size = 0;
        std::string sha1;  // lower-case hex; empty for a folder

        bool operator==(const Entry& other) const
        {
            return folder == other.folder && size == other.size && sha1 == other.sha1;
        }
        bool operator!=(const Entry& other) const { return !(*this == other); }
    };

    struct TrashEntry {
        std::string name;          // its name in the Trash's files/ folder
        std::string originalPath;  // "Path" of its description, decoded
        Entry entry;
    };

    OvTestFolderTree() = default;
    // Reads the tree below root (links and special files are listed as
    // files of size -1); a folder that cannot be read fails the test.
    static OvTestFolderTree read(const std::string& root);

    const std::map<std::string, Entry>& entries() const { return m_entries; }
    bool contains(const std::string& relative) const { return m_entries.count(relative) != 0; }
    // One line per entry: "path folder" or "path size sha1".
    std::string describe() const;
    // What tells the trees apart, one line per path: "-path" only in this
    // tree, "+path" only in other, "~path" different; empty when equal.
    std::vector<std::string> differences(const OvTestFolderTree& other) const;

    // The entries of a Trash folder (files/ and info/ below trashDir), in
    // name order; none when the folder does not exist.
    static std::vector<TrashEntry> readTrash(const std::string& trashDir);
    // The SHA-1 of a file's bytes, lower-case hex.
    static std::string sha1Of(const std::string& path);
    static std::string sha1OfBytes(const std::string& bytes);

private:
    std::map<std::string, Entry> m_entries;
};
