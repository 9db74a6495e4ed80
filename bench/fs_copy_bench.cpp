// Copying a large file between file systems the way the engine writes into a
// watched folder (ovplatform::copyFile: a temporary in the target's folder,
// then one no-replace rename), and a move between them (its copy through the
// temporary, then the source's removal), beside `cp` of the same file in the
// same run; the goal is at least 0.8 times cp's rate. The file is 1 GiB
// (OV_BENCH_COPY_MB sets another size, for a machine whose /dev/shm or disk
// has less room); the copies go between the disk (/var/tmp) and a tmpfs
// (/dev/shm) both ways. Where /dev/shm is not a file system of its own, or
// lacks the room, the benchmarks are skipped with a message. Each iteration
// times one copy; removing it again is not timed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "OvPlatformFile.h"

namespace {

const char* const kCopyBenchShm = "/dev/shm";
const char* const kCopyBenchDisk = "/var/tmp";

int64_t copyBenchSize()
{
    const char* megabytes = std::getenv("OV_BENCH_COPY_MB");
    const long mb = megabytes ? std::atol(megabytes) : 1024;
    return int64_t(mb > 0 ? mb : 1024) << 20;
}

std::string copyBenchTempDir(const std::string& base)
{
    std::string pattern = base + "/ov-fs-copy-bench-XXXXXX";
    return ::mkdtemp(&pattern[0]) ? pattern : std::string();
}

bool copyBenchSameDevice(const char* a, const char* b)
{
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}

int64_t copyBenchFree(const char* path)
{
    struct statvfs vfs;
    return ::statvfs(path, &vfs) == 0 ? int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize) : 0;
}

// A file of size bytes that are not all one value (no sparse shortcut).
bool copyBenchWrite(const std::string& path, int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7 + 3);
    bool ok = true;
    for (int64_t done = 0; ok && done < size; done += static_cast<int64_t>(chunk.size()))
        ok = ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    // On the disk before the first benchmark, whose copies would otherwise
    // share the disk with this file's write-back.
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// One source file on each side, made once for the whole run.
struct CopyBenchWorld {
    CopyBenchWorld()
    {
        if (copyBenchSameDevice(kCopyBenchShm, kCopyBenchDisk)) {
            skip = "skipped: /dev/shm is not a file system of its own here";
            return;
        }
        // Each side holds its source and one copy.
        if (copyBenchFree(kCopyBenchShm) < 2 * size + (64 << 20) || copyBenchFree(kCopyBenchDisk) < 2 * size + (64 << 20)) {
            skip = "skipped: too little room in /dev/shm or /var/tmp (set OV_BENCH_COPY_MB lower)";
            return;
        }
        shm = copyBenchTempDir(kCopyBenchShm);
        disk = copyBenchTempDir(kCopyBenchDisk);
        if (shm.empty() || disk.empty() || !copyBenchWrite(shm + "/source", size)
            || !copyBenchWrite(disk + "/source", size))
            skip = "could not write the source files";
    }
    ~CopyBenchWorld()
    {
        for (const std::string& dir : {shm, disk}) {
            if (dir.empty())
                continue;
            ::unlink((dir + "/source").c_str());
            ::unlink((dir + "/copy").c_str());
            ::rmdir(dir.c_str());
        }
    }

    const int64_t size = copyBenchSize();
    std::string shm;
    std::string disk;
    const char* skip = nullptr;
};

CopyBenchWorld& copyBenchWorld()
{
    static CopyBenchWorld world;
    return world;
}

enum class CopyBenchWay { kThroughTemporary, kMoveThroughTemporary, kCp };

// from/to: true for the tmpfs side.
void copyBench(benchmark::State& state, CopyBenchWay way, bool fromShm)
{
    CopyBenchWorld& world = copyBenchWorld();
    if (world.skip) {
        state.SkipWithError(world.skip);
        return;
    }
    const std::string& fromDir = fromShm ? world.shm : world.disk;
    const std::string& toDir = fromShm ? world.disk : world.shm;
    const std::string source = fromDir + "/source";
    const std::string moving = fromDir + "/moving";
    const std::string target = toDir + "/copy";
    const std::string command = "cp '" + source + "' '" + target + "'";
    ovplatform::DeclaredChanges declared;
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(target.c_str());
        declared.clear();
        // The move's source is a hard link of the source, which the move removes.
        if (way == CopyBenchWay::kMoveThroughTemporary && ::link(source.c_str(), moving.c_str()) != 0) {
            state.SkipWithError("could not link the source to move");
            break;
        }
        state.ResumeTiming();
        bool ok = false;
        switch (way) {
        case CopyBenchWay::kThroughTemporary: ok = ovplatform::copyFile(source, target, declared); break;
        case CopyBenchWay::kMoveThroughTemporary:
            ok = ovplatform::moveFile(moving, target, ovplatform::kMoveCopyAllowed, declared);
            break;
        case CopyBenchWay::kCp: ok = std::system(command.c_str()) == 0; break;
        }
        if (!ok) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    ::unlink(target.c_str());
    ::unlink(moving.c_str());
    state.SetBytesProcessed(state.iterations() * world.size);
}

void registerCopyBenchmarks()
{
    struct Way {
        const char* name;
        CopyBenchWay way;
    };
    for (const Way& way : {Way{"ThroughTemporary", CopyBenchWay::kThroughTemporary},
                           Way{"MoveThroughTemporary", CopyBenchWay::kMoveThroughTemporary},
                           Way{"Cp", CopyBenchWay::kCp}}) {
        for (bool fromShm : {false, true}) {
            const std::string name = std::string("BM_Copy") + way.name + (fromShm ? "/ShmToDisk" : "/DiskToShm");
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { copyBench(state, way.way, fromShm); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerCopyBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
