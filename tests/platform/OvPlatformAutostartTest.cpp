// The start-at-login entry: where it lies, what its Exec line runs, and that
// switching it off touches nothing but our own entry.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "OvPlatformAutostart.h"
#include "OvPlatformError.h"
#include "OvTempDir.h"
#include "OvTestEnvironment.h"

namespace {

// Reads an Exec value back as a desktop session does: the string escapes
// first, then the quoting, then the doubled '%'.
std::vector<std::string> parseExecLine(const std::string& value)
{
    // First pass, string escapes: an unknown escape yields the character after the backslash, and
    // a lone backslash at the end stays. A literal backslash inside quotes is thus four in the
    // file: this pass leaves two, the quoting pass one.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> words;
    std::string word;
    // inWord is kept apart from word so that an empty quoted argument still counts as a word.
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '\\' && i + 1 < unescaped.size())
                word += unescaped[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    for (std::string& w : words) {
        std::string out;
        // Skips the second '%' of a pair, so "100%%" becomes "100%"; a single '%' stays as it is.
        for (size_t i = 0; i < w.size(); ++i) {
            out += w[i];
            if (w[i] == '%' && i + 1 < w.size() && w[i + 1] == '%')
                ++i;
        }
        w = out;
    }
    return words;
}

// Returns what follows the first "Exec=" line, or an empty string when there is no such line or
// the file cannot be opened.
std::string execValueOf(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "Exec=") == 0)
            return line.substr(5);
    }
    return std::string();
}

} // namespace

TEST(OvPlatformAutostartTest, TheEntryRunsTheProgramAsGivenAndOffRemovesOnlyOurs)
{
    OvTempDir temp;
    OvTestEnvironment env;
    // Set before the first autostart call, so that entries land in the temporary folder and not in
    // the user's own configuration.
    env.set("XDG_CONFIG_HOME", temp.path());
    const std::string entry = temp.file("autostart/Product.desktop");
    EXPECT_EQ(entry, ovplatform::autostartEntryPath("Product.desktop"));
    EXPECT_FALSE(ovplatform::autostartEntryExists("Product.desktop"));

    // Holds a space, both quote kinds, '$', a backtick, '%' and a backslash, the characters that
    // quoting or field codes would otherwise change.
    const std::string program = "/opt/my app/it's \"here\" $HOME `x` 100% \\bin";
    ASSERT_TRUE(ovplatform::writeAutostartEntry("Product.desktop", "Product", program, "-startInTray"));
    EXPECT_TRUE(ovplatform::autostartEntryExists("Product.desktop"));
    // Compared after parsing, so the program must come back unchanged as one word despite its
    // spaces, with the argument as the second.
    EXPECT_EQ((std::vector<std::string>{program, "-startInTray"}), parseExecLine(execValueOf(entry)));
    const std::string text = ovTestReadFile(entry);
    // Position 0 means the group header opens the file; the searches below include both newlines,
    // so they match whole lines.
    EXPECT_EQ(0u, text.find("[Desktop Entry]\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nType=Application\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nName=Product\n")) << text;

    // Writing again replaces the entry, it does not add a second Exec line.
    ASSERT_TRUE(ovplatform::writeAutostartEntry("Product.desktop", "Product", "/usr/bin/product", "-startInTray"));
    EXPECT_EQ("\"/usr/bin/product\" -startInTray", execValueOf(entry));

    ovTestWriteFile(temp.file("autostart/Other.desktop"), "[Desktop Entry]\n");
    ASSERT_TRUE(ovplatform::removeAutostartEntry("Product.desktop"));
    EXPECT_FALSE(ovplatform::autostartEntryExists("Product.desktop"));
    EXPECT_TRUE(ovplatform::autostartEntryExists("Other.desktop"));
    // Removing an entry that is already gone counts as success.
    EXPECT_TRUE(ovplatform::removeAutostartEntry("Product.desktop"));
}

TEST(OvPlatformAutostartTest, WhatCannotBeWrittenSafelyIsRefused)
{
    OvTempDir temp;
    OvTestEnvironment env;
    env.set("XDG_CONFIG_HOME", temp.path());
    // A relative path, an empty one, and paths with a newline or a tab must each fail with the
    // invalid parameter error.
    for (const std::string program : {"relative/program", "", "/opt/new\nline", "/opt/tab\there"}) {
        EXPECT_FALSE(ovplatform::writeAutostartEntry("Product.desktop", "Product", program, "-startInTray"));
        EXPECT_EQ(ovplatform::kErrInvalidParameter, ovplatform::getLastError());
    }
    // A name with "../" would lead out of the autostart folder. Removing a missing entry succeeds,
    // so the false below comes from the name, not from the absent file.
    EXPECT_FALSE(ovplatform::writeAutostartEntry("../Product.desktop", "Product", "/usr/bin/p", ""));
    EXPECT_FALSE(ovplatform::removeAutostartEntry("../Other.desktop"));
    // The refused writes must not leave an entry behind.
    EXPECT_FALSE(ovplatform::autostartEntryExists("Product.desktop"));
}
