// Choosing sync folders: the folder crawler.
//
// Crawl: a tree of 10,000 folders (100 folders of 99 sub-folders each)
// listed completely by the folder crawler on its thread: every folder it
// reports is asked for in full at once, as expanding every row would, until
// the last answer is back on the main thread. Beside `find -type d` on the
// same tree (its output read through a pipe), and a floor: the same
// QDirIterator listing on one thread with no signals between threads.
// Besides wall time each reports cpu_ms: CPU of every thread (the crawler's
// included) or of find's process, per listing.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QStringList>
#include <QTemporaryDir>

#include "QOvFolderCrawler.h"

namespace {

// CPU seconds of this process (every thread) or of its waited-for children.
double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const int kTopFolders = 100;
const int kSubFolders = 99;

QCoreApplication& benchApplication()
{
    static int argc = 1;
    static char name[] = "files_syncfolders_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The tree, made once for the whole run.
const QString& crawlTree()
{
    // In memory where it can be, so that removing it at the end is quick.
    static QTemporaryDir dir((QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
                             "/ov1-crawl-bench-XXXXXX");
    static bool made = false;
    if (!made) {
        made = true;
        for (int t = 0; t < kTopFolders; ++t) {
            for (int s = 0; s < kSubFolders; ++s)
                QDir().mkpath(QStringLiteral("%1/t%2/s%3").arg(dir.path()).arg(t).arg(s));
        }
    }
    static const QString path = dir.path();
    return path;
}

// Asks for every reported folder in full and counts the open crawls.
class CrawlDriver : public QObject
{
public:
    explicit CrawlDriver(QOvFolderCrawler* crawler) : m_crawler(crawler)
    {
        connect(crawler, &QOvFolderCrawler::sig_addPath, this, [this](QString path, quint64, bool) {
            ++folders;
            ask(path);
        }, Qt::QueuedConnection);
        connect(crawler, &QOvFolderCrawler::sig_crawlerDone, this, [this](QString, quint64, bool) {
            if (--m_open == 0)
                m_loop.quit();
        }, Qt::QueuedConnection);
    }
    void run(const QString& root)
    {
        folders = 0;
        ask(root);
        m_loop.exec();
    }
    int folders = 0;

private:
    void ask(const QString& path)
    {
        ++m_open;
        QMetaObject::invokeMethod(m_crawler, "slot_crawl", Qt::QueuedConnection, Q_ARG(QString, path),
                                  Q_ARG(quint64, 0), Q_ARG(bool, false));
    }
    QOvFolderCrawler* m_crawler;
    QEventLoop m_loop;
    int m_open = 0;
};

void BM_CrawlerListsTheTree(benchmark::State& state)
{
    benchApplication();
    const QString root = crawlTree();
    auto* crawler = new QOvFolderCrawler(nullptr);
    int folders = 0;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    {
        CrawlDriver driver(crawler);
        for (auto _ : state) {
            driver.run(root);
            folders = driver.folders;
        }
    }
    state.counters["cpu_ms"] = (cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000 / double(state.iterations());
    crawler->quit();
    crawler->wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.counters["folders"] = folders;
    state.SetItemsProcessed(int64_t(state.iterations()) * folders);
}

void BM_FindTypeD(benchmark::State& state)
{
    const std::string command = "find '" + crawlTree().toStdString() + "' -mindepth 1 -type d";
    int64_t folders = 0;
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("cannot run find");
            return;
        }
        char line[512];
        folders = 0;
        while (std::fgets(line, sizeof(line), pipe))
            ++folders;
        ::pclose(pipe);
    }
    state.counters["cpu_ms"] = (cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) * 1000 / double(state.iterations());
    state.counters["folders"] = double(folders);
    state.SetItemsProcessed(int64_t(state.iterations()) * folders);
}

void BM_DirIteratorFloor(benchmark::State& state)
{
    const QString root = crawlTree();
    int folders = 0;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        folders = 0;
        QStringList pending{root};
        while (!pending.isEmpty()) {
            QDirIterator it(pending.takeLast(), QStringList(), QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
            while (it.hasNext()) {
                pending << QDir::toNativeSeparators(it.next());
                ++folders;
            }
        }
    }
    state.counters["cpu_ms"] = (cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000 / double(state.iterations());
    state.counters["folders"] = folders;
    state.SetItemsProcessed(int64_t(state.iterations()) * folders);
}

} // namespace

BENCHMARK(BM_CrawlerListsTheTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindTypeD)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirIteratorFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
