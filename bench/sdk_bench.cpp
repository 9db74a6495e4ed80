// The client API's costs beside their baselines, in the same run.
//
// The installer check: the whole check of a 100 MiB installer as the update
// handler makes it (a sealed memory copy of the downloaded file, then the
// detached signature verified over that copy against the pinned signer)
// beside reading the same file with SHA-256, the digest the signature
// covers. The goal is at least 0.7 times the baseline's rate. The file lies
// in the system's temporary folder and is read from the page cache by both.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "OvSignTrust.h"
#include "OvTestCodeSigner.h"

namespace {

constexpr int64_t kInstallerBenchBytes = int64_t(100) << 20;

// The signed installer, made once per run and removed at its end.
struct InstallerBenchFile {
    std::string dir;
    std::string path;
    std::string signature;
    std::string pinned;

    InstallerBenchFile()
    {
        std::string pattern = "/tmp/ov-sdk-bench-XXXXXX";
        dir = ::mkdtemp(&pattern[0]) ? pattern : std::string();
        path = dir + "/setup.bin";
        std::vector<unsigned char> block(1 << 20);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (int64_t done = 0; fd >= 0 && done < kInstallerBenchBytes; done += int64_t(block.size())) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<unsigned char>((done >> 20) * 131 + i * 7);
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        }
        if (fd >= 0)
            ::close(fd);
        const OvTestCodeSigner signer;
        signature = signer.signFile(path);
        pinned = signer.certificatePem();
    }
    ~InstallerBenchFile()
    {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
};

const InstallerBenchFile& installerBenchFile()
{
    static const InstallerBenchFile file;
    return file;
}

void BM_InstallerReadSha256(benchmark::State& state)
{
    const InstallerBenchFile& file = installerBenchFile();
    std::vector<unsigned char> buf(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0)
            EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, digest, &len);
        EVP_MD_CTX_free(ctx);
        ::close(fd);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kInstallerBenchBytes);
}
BENCHMARK(BM_InstallerReadSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallerWholeCheck(benchmark::State& state)
{
    const InstallerBenchFile& file = installerBenchFile();
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        int sealed = -1;
        const bool ok = OvSignTrust::verifySealedCopy(fd, file.signature, file.pinned, L"Orvantide, Inc.", sealed);
        ::close(fd);
        ::close(sealed);
        if (!ok) {
            state.SkipWithError("the installer did not verify");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kInstallerBenchBytes);
}
BENCHMARK(BM_InstallerWholeCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
