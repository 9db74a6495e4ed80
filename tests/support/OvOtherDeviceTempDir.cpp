/*
 * Creates the temp directory under /dev/shm by pointing TMPDIR there for one constructor call,
 * after comparing device numbers.
 */
#include "OvOtherDeviceTempDir.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>

std::unique_ptr<OvTempDir> ovTestTempDirOnOtherDevice(const OvTempDir& near)
{
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::stat(near.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        return nullptr;
    // The temp directory fixture takes its base from TMPDIR.
    const char* saved = std::getenv("TMPDIR");
    // Copied because changing the environment may invalidate the pointer getenv returned.
    std::string keep = saved ? saved : "";
    ::setenv("TMPDIR", "/dev/shm", 1);
    auto dir = std::make_unique<OvTempDir>();
    if (saved)
        ::setenv("TMPDIR", keep.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    return dir;
}
