// The shell's start-up styles step beside setting the same sheet directly:
// the styles dialog's first opening as the start makes it (the process's
// style choice and its sheet applied, no dialog shown), with a built-in
// "Simple" of 200 rules (the test resource), against
// QApplication::setStyleSheet of that sheet's text. Each ends when a label has been polished under the
// sheet, which is when Qt parses it; between iterations the sheet and the
// process's style choice are dropped, untimed. On the tests' private Xvfb.

#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QString>

#include "QOvShellApplication.h"
#include "QOvStylesDialog.h"
#include "QOvTestXvfb.h"

namespace {

struct StylesBenchDisplay
{
    StylesBenchDisplay()
    {
        QString error;
        if (!xvfb.start(&error))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QOvTestXvfb xvfb;
};

QApplication& stylesBenchApplication()
{
    static StylesBenchDisplay display;
    static int argc = 1;
    static char name[] = "gui_styles_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

QString simpleSheet()
{
    QFile file(QStringLiteral(":/qss/qss/Simple.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

// A widget styled under the application's sheet: the sheet is parsed and
// its rules matched by the time this returns.
void polishProbe()
{
    QLabel probe(QStringLiteral("probe"));
    probe.ensurePolished();
    benchmark::DoNotOptimize(probe.palette().color(QPalette::WindowText).rgb());
}

void clearSheet()
{
    qApp->setStyleSheet(QString());
    QOvStylesDialog::forgetStyleChoice();
}

void dropSheet(benchmark::State& state)
{
    state.PauseTiming();
    clearSheet();
    state.ResumeTiming();
}

void BM_StartUpStylesStep(benchmark::State& state)
{
    stylesBenchApplication();
    const QString sheet = simpleSheet();
    if (sheet.count(QLatin1Char('{')) < 200) {
        state.SkipWithError("the 200-rule \"Simple\" resource is missing");
        return;
    }
    for (auto _ : state) {
        QOvStylesDialog::applyStartUpChoice(QOvShellApplication::shellDataDirectory());
        polishProbe();
        dropSheet(state);
    }
    // The step applied the built-in sheet, not something else.
    QOvStylesDialog::applyStartUpChoice(QOvShellApplication::shellDataDirectory());
    if (qApp->styleSheet() != sheet)
        state.SkipWithError("the start-up step applied another sheet");
    clearSheet();
}
BENCHMARK(BM_StartUpStylesStep)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SetStyleSheetBaseline(benchmark::State& state)
{
    stylesBenchApplication();
    const QString sheet = simpleSheet();
    for (auto _ : state) {
        qApp->setStyleSheet(sheet);
        polishProbe();
        dropSheet(state);
    }
}
BENCHMARK(BM_SetStyleSheetBaseline)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    stylesBenchApplication();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
