// A home folder and user-dirs file of the test's own: while the fixture
// lives, HOME and XDG_CONFIG_HOME point into a fresh directory, and the
// user's standard folders are what the test writes into the file.
#pragma once

#include <filesystem>
#include <string>

#include "OvString.h"
#include "OvTempDir.h"
#include "OvTestEnvironment.h"

class OvTestUserDirs {
public:
    OvTestUserDirs()
    {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(m_dir.file("config"));
        write("");
        m_environment.set("HOME", home());
        m_environment.set("XDG_CONFIG_HOME", m_dir.file("config"));
    }

    std::string home() const { return m_dir.file("home"); }
    OvString whome() const { return ovFromOsString(home()); }
    // The whole user-dirs file, lines such as XDG_DOCUMENTS_DIR="$HOME/Docs".
    void write(const std::string& text) { ovTestWriteFile(m_dir.file("config/user-dirs.dirs"), text); }

private:
    OvTempDir m_dir;
    OvTestEnvironment m_environment;
};
