// A fresh directory under the system temp area, removed with its contents
// when the fixture goes away.
#pragma once

#include <string>

#include "OvString.h"

class OvTempDir {
public:
    OvTempDir();
    ~OvTempDir();
    OvTempDir(const OvTempDir&) = delete;
    OvTempDir& operator=(const OvTempDir&) = delete;

    const std::string& path() const { return m_path; }
    OvString wpath() const { return ovFromOsString(m_path); }
    // path() + "/" + name
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    OvString wfile(const std::string& name) const { return ovFromOsString(file(name)); }
    // Removes the directory now, for a process that ends without running its
    // destructors (a death test's child); the destructor then has nothing left.
    void remove();

private:
    std::string m_path;
};

// Whole-file helpers for tests.
std::string ovTestReadFile(const std::string& path);
void ovTestWriteFile(const std::string& path, const std::string& bytes);
