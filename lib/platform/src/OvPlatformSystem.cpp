#include "OvPlatformSystem.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <iterator>

#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "OvPlatformError.h"

namespace ovplatform {
namespace {

// What this product mixes into the machine id, so that the identity it
// derives matches no other program's and does not reveal the id.
const unsigned char kMachineIdAppKey[16] = {0x5c, 0x11, 0xfd, 0xdf, 0xfb, 0x2b, 0xd9, 0xca,
                                            0xcb, 0x2e, 0xf8, 0x2f, 0xe4, 0x92, 0x3d, 0x19};

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum MachineIdRead { kMachineIdMissing, kMachineIdMalformed, kMachineIdRead };

// The file holds 32 hex digits and a newline; an id of zeros is no id (it is
// what an image carries before its first boot gives it one).
MachineIdRead readMachineIdFile(const std::string& path, unsigned char (&bytes)[16])
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return kMachineIdMissing;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.size() != 32)
        return kMachineIdMalformed;
    bool allZero = true;
    for (size_t i = 0; i < 16; ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return kMachineIdMalformed;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
        allZero = allZero && bytes[i] == 0;
    }
    return allZero ? kMachineIdMalformed : kMachineIdRead;
}

} // namespace

bool machineIdUnder(const std::string& root, uint64_t& id)
{
    bool malformed = false;
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        unsigned char bytes[16];
        const MachineIdRead read = readMachineIdFile(root + file, bytes);
        if (read == kMachineIdMalformed)
            malformed = true;
        if (read != kMachineIdRead)
            continue;
        // A keyed hash: the id itself is meant to stay on the machine.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (!HMAC(EVP_sha256(), bytes, sizeof(bytes), kMachineIdAppKey, sizeof(kMachineIdAppKey), digest,
                  &digestLength)
            || digestLength < 8) {
            setLastError(kErrInvalidFunction);
            return false;
        }
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | digest[i];
        // 0 stands for "no identity" wherever an id is stored.
        if (value == 0) {
            malformed = true;
            continue;
        }
        id = value;
        setLastError(kErrSuccess);
        return true;
    }
    setLastError(malformed ? kErrInvalidData : kErrFileNotFound);
    return false;
}

bool machineId(uint64_t& id)
{
    return machineIdUnder(std::string(), id);
}

unsigned processorCount()
{
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

uint32_t currentThreadId()
{
    thread_local uint32_t tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    return tid;
}

void debuggerOutput(const std::wstring&) {}

void terminateProcess(int exitCode)
{
    // Lines already handed to stdio must not be lost with the process.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

bool setEnglishLocale()
{
    return std::setlocale(LC_ALL, "en_US.UTF-8") != nullptr || std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
}

std::wstring hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return std::wstring();
    std::wstring result;
    for (const char* p = name; *p; ++p)
        result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return result;
}

} // namespace ovplatform
