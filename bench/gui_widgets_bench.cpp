// The word-wrap label's size hint, which lays out each run of its rich
// text on every call, beside the word-wrapping QLabel's own on the same
// texts. Both set the text first: QLabel keeps its hint until the text
// changes, so each pass alternates between two sets of texts.
// And a seeded web request (seed, then the signed page) to a loopback site
// beside the two plain GETs it amounts to, sent on one network manager.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include "QOvSeededHttpUtil.h"
#include "QOvWebTestBed.h"
#include "QOvWordWrapLabel.h"

namespace {

constexpr int kLabelCount = 1000;

QApplication& benchApplication()
{
    static int argc = 1;
    static char name[] = "gui_widgets_bench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The web half's settings (plain http to the loopback site, no proxy)
    // go to a folder of the run's own, not the user's.
    static QTemporaryDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    static QApplication app(argc, argv);
    return app;
}

// Texts like the windows' own: plain lines, a bold element, a styled font
// element, entities and links.
QStringList benchTexts(int variant)
{
    const QStringList patterns = {
        "Your files are backed up to %1 folders on this computer.",
        "Syncing <b>%1 files</b> to&nbsp;Documents",
        "<font color=\"#c9286b\" class=\"bold\">Over quota</font> by %1 MB: upgrade to keep syncing.",
        "Choose the folders to sync. <a href=\"#more\">Learn more</a> about %1 choices.",
        "<b>%1</b> of your folders need&nbsp;attention; <i>see the list below</i>.",
    };
    QStringList texts;
    for (int i = 0; i < kLabelCount; ++i)
        texts << patterns[i % patterns.size()].arg(i * 7 + variant);
    return texts;
}

template <typename Label>
void runSizeHints(benchmark::State& state)
{
    benchApplication();
    const QStringList sets[2] = {benchTexts(0), benchTexts(1)};
    std::vector<std::unique_ptr<Label>> labels;
    for (int i = 0; i < kLabelCount; ++i) {
        labels.emplace_back(new Label(nullptr));
        labels.back()->setWordWrap(true);
    }
    int pass = 0;
    for (auto _ : state) {
        const QStringList& texts = sets[pass++ & 1];
        for (int i = 0; i < kLabelCount; ++i) {
            labels[i]->setText(texts[i]);
            benchmark::DoNotOptimize(labels[i]->sizeHint());
        }
    }
    state.SetItemsProcessed(state.iterations() * kLabelCount);
}

void BM_QLabelWordWrapSizeHint(benchmark::State& state)
{
    runSizeHints<QLabel>(state);
}

void BM_QOvWordWrapLabelSizeHint(benchmark::State& state)
{
    runSizeHints<QOvWordWrapLabel>(state);
}

// The loopback site and a signed-in shell for the web half.
struct BenchWeb
{
    QOvWebTestBed bed;

    BenchWeb()
    {
        benchApplication();
        bed.start(QStringLiteral("OvGuiWidgetsBench"));
    }
    QString pageUrl()
    {
        return bed.shell.webPageUrl(QStringLiteral("seed-1"), QStringLiteral("pricequery"), QString());
    }
};

// Waits for the reply and reads it, as the code under test does.
QByteArray finishReply(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

void BM_RawTwoGets(benchmark::State& state)
{
    BenchWeb web;
    const QUrl seedUrl(QStringLiteral("http://%1/auto-login?userId=12").arg(web.bed.site.host()));
    const QUrl pageUrl(web.pageUrl());
    QNetworkAccessManager network;
    for (auto _ : state) {
        benchmark::DoNotOptimize(finishReply(network.get(QNetworkRequest(seedUrl))));
        benchmark::DoNotOptimize(finishReply(network.get(QNetworkRequest(pageUrl))));
        web.bed.site.clearRequests();
    }
}

void BM_SeededRequest(benchmark::State& state)
{
    BenchWeb web;
    for (auto _ : state) {
        QOvSeededHttpUtil request(&web.bed.shell);
        QEventLoop loop;
        bool failed = true;
        QObject::connect(&request, &QOvSeededHttpUtil::sig_httpRequestFinished, &loop, [&](bool error, QString) {
            failed = error;
            loop.quit();
        });
        if (!request.request(QStringLiteral("pricequery"), QString())) {
            state.SkipWithError("the seeded request did not start");
            break;
        }
        loop.exec();
        if (failed) {
            state.SkipWithError("the seeded request failed");
            break;
        }
        web.bed.site.clearRequests();
    }
}

} // namespace

BENCHMARK(BM_QLabelWordWrapSizeHint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QOvWordWrapLabelSizeHint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawTwoGets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeededRequest)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
