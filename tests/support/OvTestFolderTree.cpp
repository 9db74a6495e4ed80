/*
 * Turns a folder on disk into a map from relative path to kind, size and SHA-1, and compares two
 * such maps. The recursive walk and readTrash both describe an entry through folderTreeEntry, so
 * trashed and synced items can be compared field by field. Files and byte strings are hashed by
 * one stream routine, so sha1Of and sha1OfBytes agree on the same content.
 */
#include "OvTestFolderTree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

std::string folderTreeHex(const unsigned char* digest, unsigned int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first: 0x3a becomes "3a", so SHA-1's 20 bytes give 40
    // characters.
    for (unsigned int i = 0; i < size; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0xf];
    }
    return out;
}

std::string folderTreeDigest(std::istream& in)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    char buffer[65536];
    // A short last read sets the stream's fail state but still delivers bytes, which gcount
    // catches. For 70000 bytes the first read gives 65536, the second fails with 4464 to hash, and
    // the third gives 0 and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        EVP_DigestUpdate(context, buffer, static_cast<size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    return folderTreeHex(digest, size);
}

OvTestFolderTree::Entry folderTreeEntry(const std::string& path, const struct stat& status)
{
    OvTestFolderTree::Entry entry;
    if (S_ISDIR(status.st_mode)) {
        entry.folder = true;
    } else if (S_ISREG(status.st_mode)) {
        entry.size = static_cast<int64_t>(status.st_size);
        entry.sha1 = OvTestFolderTree::sha1Of(path);
    } else {
        // Links, sockets and the like are not opened here; size -1 without a hash keeps them
        // distinct from an empty regular file, which has size 0 and a hash.
        entry.size = -1;
    }
    return entry;
}

void folderTreeWalk(const std::string& root, const std::string& relative,
                    std::map<std::string, OvTestFolderTree::Entry>& out)
{
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_NE(nullptr, dir) << "cannot read " << folder;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // The names were gathered first so that the folder is closed before going deeper: only one
    // folder handle is open at a time, however deep the tree.
    for (const std::string& name : names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat status {};
        // lstat describes a link itself, so a link to a folder is listed but not entered and
        // cannot make the walk loop. An entry gone since the listing is skipped.
        if (::lstat((root + "/" + child).c_str(), &status) != 0)
            continue;
        out[child] = folderTreeEntry(root + "/" + child, status);
        if (S_ISDIR(status.st_mode))
            folderTreeWalk(root, child, out);
    }
}

// The percent-encoded bytes of a description's Path decoded.
std::string folderTreeDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // In "My%20File" the % at index 2 takes "20" as hex, a space, and i moves on to the F. A %
        // without two characters after it is kept as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

OvTestFolderTree OvTestFolderTree::read(const std::string& root)
{
    OvTestFolderTree tree;
    folderTreeWalk(root, std::string(), tree.m_entries);
    return tree;
}

std::string OvTestFolderTree::describe() const
{
    std::ostringstream out;
    for (const auto& [path, entry] : m_entries) {
        if (entry.folder)
            out << path << " folder\n";
        else
            out << path << " " << entry.size << " " << entry.sha1 << "\n";
    }
    return out.str();
}

std::vector<std::string> OvTestFolderTree::differences(const OvTestFolderTree& other) const
{
    std::vector<std::string> out;
    auto mine = m_entries.begin();
    auto theirs = other.m_entries.begin();
    while (mine != m_entries.end() || theirs != other.m_entries.end()) {
        // Both maps are sorted, so one pass side by side is enough: the smaller path is missing
        // from the other tree. With a, b here and b, c in other, a gives "-a", b is compared, and
        // c gives "+c".
        if (theirs == other.m_entries.end() || (mine != m_entries.end() && mine->first < theirs->first)) {
            out.push_back("-" + mine->first);
            ++mine;
        } else if (mine == m_entries.end() || theirs->first < mine->first) {
            out.push_back("+" + theirs->first);
            ++theirs;
        } else {
            if (mine->second != theirs->second)
                out.push_back("~" + mine->first);
            ++mine;
            ++theirs;
        }
    }
    return out;
}

std::vector<OvTestFolderTree::TrashEntry> OvTestFolderTree::readTrash(const std::string& trashDir)
{
    std::vector<TrashEntry> out;
    const std::string files = trashDir + "/files";
    DIR* dir = ::opendir(files.c_str());
    if (!dir)
        return out;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        TrashEntry trashed;
        trashed.name = name;
        struct stat status {};
        if (::lstat((files + "/" + name).c_str(), &status) == 0)
            trashed.entry = folderTreeEntry(files + "/" + name, status);
        std::ifstream info(trashDir + "/info/" + name + ".trashinfo");
        for (std::string line; std::getline(info, line);) {
            // A missing description yields no lines, so originalPath stays empty. rfind at
            // position 0 is a prefix test, and 5 is the length of "Path=".
            if (line.rfind("Path=", 0) == 0)
                trashed.originalPath = folderTreeDecode(line.substr(5));
        }
        out.push_back(trashed);
    }
    return out;
}

std::string OvTestFolderTree::sha1Of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return folderTreeDigest(in);
}

std::string OvTestFolderTree::sha1OfBytes(const std::string& bytes)
{
    std::istringstream in(bytes);
    return folderTreeDigest(in);
}
