// Feeds arbitrary bytes to the configuration reader as a main file and the
// files it may include, with properties set. Any input must load or fail with
// an exception of the core (never crash, hang or leak), the getters must be
// safe on whatever was read, and loading the same files again must give the
// same tree and the same outcome.
//
// Input: NUL bytes split it into the main file and up to two more files
// ("a.conf", "b.conf"; XML text holds no NUL). When the first byte is even
// the main file's text is wrapped in <conf>...</conf>, so that the search
// spends its time inside the tree rather than on its outer shape.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "OvConfigElement.h"
#include "OvConfigManager.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvLogger.h"
#include "OvXmlElement.h"

namespace {

std::string s_dir;

void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::abort();
    std::fclose(f);
}

// The tree as text, and every getter tried on every element. Iterative: the
// input may nest as deep as its length allows.
OvString readTree(const OvConfigElement& root)
{
    OvString out;
    std::vector<std::pair<const OvConfigElement*, size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& [element, next] = stack.back();
        if (next == 0) {
            out += L"<" + element->getName() + L" " + std::to_wstring(element->getLine()) + L":" +
                   std::to_wstring(element->getColumn()) + L" " + element->getPosition();
            for (const auto& attribute : element->getAttributes()) {
                out += L" " + attribute.first + L"=" + attribute.second;
                try {
                    element->getAttribute(attribute.first, true);
                } catch (const OvException&) {
                }
                try {
                    element->getIntAttribute(attribute.first, false, 0);
                } catch (const OvException&) {
                }
                try {
                    element->getBoolAttribute(attribute.first, false, false);
                } catch (const OvException&) {
                }
            }
            out += L">" + element->getText();
            std::vector<const OvConfigElement*> found;
            element->getChildren(element->getName() + L"/" + element->getName(), found, false);
        }
        if (next < element->getChildNodes().size()) {
            const OvConfigElement* child = element->getChildNodes()[next++].get();
            stack.emplace_back(child, 0);
        } else {
            out += L"</>";
            stack.pop_back();
        }
    }
    return out;
}

// The tree and the outcome of one load of the main file.
OvString loadOnce(OvConfigManager& manager, const OvString& main)
{
    OvString outcome;
    try {
        manager.load(main);
    } catch (const OvException& e) {
        outcome = e.toString();
    }
    return outcome + L"\n" + readTree(manager.getRoot());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every rejected input logs its throw; keep the fuzzer's output readable.
    OvLogManager::instance().getRoot()->setLevel(0);
    char dir[] = "/tmp/ov-config-fuzz-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    s_dir = dir;
    OvConfigManager::instance().setProperties(L"DataDirectory=" + ovFromOsString(s_dir) +
                                              L"\nName=value\nNested=${Name}/${Name}\nEmpty=\nFile=a.conf\n");
    std::atexit([] {
        for (const char* name : {"main.conf", "a.conf", "b.conf"})
            std::remove((s_dir + "/" + name).c_str());
        rmdir(s_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    parts.resize(3);
    if ((data[0] & 1) == 0)
        parts[0] = "<conf>" + parts[0] + "</conf>";
    const std::string names[3] = {"main.conf", "a.conf", "b.conf"};
    for (int i = 0; i < 3; ++i)
        writeFile(s_dir + "/" + names[i], parts[i]);

    OvConfigManager& manager = OvConfigManager::instance();
    const OvString main = ovFromOsString(s_dir + "/main.conf");
    const OvString first = loadOnce(manager, main);
    if (loadOnce(manager, main) != first)
        std::abort(); // a reload must give the same tree and outcome

    // The plain reader on the same text.
    OvXmlElement plain;
    try {
        parseXmlFile(plain, main);
    } catch (const OvException&) {
    }
    return 0;
}
