// The word-wrap label's size hint, which lays out each run of its rich
// text on every call, beside the word-wrapping QLabel's own on the same
// texts. Both set the text first: QLabel keeps its hint until the text
// changes, so each pass alternates between two sets of texts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QStringList>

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

} // namespace

BENCHMARK(BM_QLabelWordWrapSizeHint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QOvWordWrapLabelSizeHint)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
