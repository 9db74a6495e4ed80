// log.zip, the archive a log upload carries.
//
// Zip: 20 MiB of client logs ("ov1.log" and "ov1.log.1", 10 MiB each, lines
// as the client writes them: time, level, thread, category and a message
// with paths and numbers) packed by the log sender's zip writer (minizip,
// deflate at zlib's default level). Beside the system's zip program run at
// level 6 on the same files (fork and exec included, a few milliseconds
// against a second). Both by wall time: the baseline's work is in a child
// process. The compressed sizes are counters, to show the same work.
//
// The baseline is skipped with a message when no "zip" program is on PATH.
#include <cstdlib>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "QOvLogZip.h"

namespace {

constexpr qint64 kLogBytes = 10 * 1024 * 1024;

// One folder of logs for the whole run, written once.
struct LogFolder {
    QTemporaryDir dir;
    QStringList files;

    LogFolder()
    {
        std::mt19937 random(20261216);
        const char* const levels[] = {"debug", "info", "info", "info", "warn", "error"};
        const char* const categories[] = {"datastore.sync.upload", "fslink.engine.scan", "framework.net.channel",
                                          "datastore.bdb.database", "client.session"};
        const char* const messages[] = {
            "queued upload of /home/dana/Documents/report-%u.odt (%u bytes)",
            "scan of /home/dana/Pictures/2026/%u finished: %u files, %u changed",
            "channel %u: sent frame of %u bytes in %u ms",
            "checkpoint wrote %u pages, %u bytes of log",
            "record %u saved at version %u"};
        for (const char* name : {"ov1.log", "ov1.log.1"}) {
            const QString path = QDir(dir.path()).absoluteFilePath(QLatin1String(name));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                std::abort();
            QByteArray text;
            text.reserve(static_cast<int>(kLogBytes + 512));
            unsigned second = 0;
            while (text.size() < kLogBytes) {
                char message[256];
                std::snprintf(message, sizeof message, messages[random() % 5], random() % 100000, random() % 1000000,
                              random() % 1000);
                char line[512];
                second += random() % 3;
                std::snprintf(line, sizeof line, "[Wed Dec 16 %02u:%02u:%02u 2026:%03u] [%s] [%u] [%s] %s\n",
                              (second / 3600) % 24, (second / 60) % 60, second % 60, random() % 1000,
                              levels[random() % 6], 1000 + random() % 8, categories[random() % 5], message);
                text += line;
            }
            text.truncate(static_cast<int>(kLogBytes));
            file.write(text);
            files << path;
        }
    }
};

LogFolder& logs()
{
    static LogFolder folder;
    return folder;
}

void BM_LogZip(benchmark::State& state)
{
    LogFolder& folder = logs();
    const QString zip = QDir(folder.dir.path()).absoluteFilePath(QStringLiteral("log.zip"));
    for (auto _ : state) {
        if (!QOvLogZip::write(zip, folder.dir.path(), folder.files)) {
            state.SkipWithError("log.zip not written");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * 2 * kLogBytes);
    state.counters["zip_bytes"] = static_cast<double>(QFileInfo(zip).size());
}
BENCHMARK(BM_LogZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LogZipSystemZip6(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()) {
        state.SkipWithError("no zip program on PATH: baseline skipped");
        return;
    }
    LogFolder& folder = logs();
    const QString zip = QDir(folder.dir.path()).absoluteFilePath(QStringLiteral("baseline.zip"));
    const std::string command = "cd '" + folder.dir.path().toStdString() + "' && rm -f baseline.zip && " +
                                "zip -6 -q -X -D baseline.zip ov1.log ov1.log.1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("zip failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * 2 * kLogBytes);
    state.counters["zip_bytes"] = static_cast<double>(QFileInfo(zip).size());
}
BENCHMARK(BM_LogZipSystemZip6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
