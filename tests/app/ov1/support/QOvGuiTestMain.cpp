/*
 * Starts a private X server, builds one QApplication on it and runs the chosen test classes in
 * turn, merging their results into the exit status. Classes arrive through ov1RegisterGuiTest,
 * called from static initializers, so the map of factories is filled before main reads it. The
 * screenshot helpers rely on that QApplication and share one save step, which returns an empty
 * path on failure.
 */
#include "QOvGuiTest.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>

#include "QOvTestXvfb.h"

namespace {

std::map<std::string, QOvGuiTestFactory>& ov1GuiTests()
{
    // Built on first call, so registrations from other source files find a ready map in whatever
    // order their initializers run.
    static std::map<std::string, QOvGuiTestFactory> tests;
    return tests;
}

} // namespace

int ov1RegisterGuiTest(const char* name, QOvGuiTestFactory factory)
{
    ov1GuiTests()[name] = factory;
    return 0;
}

namespace {

QString ov1SaveArtifact(const QPixmap& picture, const QString& name)
{
    const QString folder = QStringLiteral(OV1_TEST_ARTIFACTS_DIR);
    if (picture.isNull() || !QDir().mkpath(folder))
        return QString();
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return picture.save(path, "PNG") ? path : QString();
}

} // namespace

QString ov1SaveScreenshot(QWidget* widget, const QString& name)
{
    return ov1SaveArtifact(widget->grab(), name);
}

QString ov1SaveScreenScreenshot(const QString& name)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? ov1SaveArtifact(screen->grabWindow(0), name) : QString();
}

// Usage: <program> [TestClass] [Qt Test arguments...]
int main(int argc, char** argv)
{
    QOvTestXvfb xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "cannot start the test X server: %s\n", qPrintable(error));
        return 1;
    }

    std::vector<std::string> selected;
    std::vector<char*> qtestArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        // Only a leading non-option names the class: "T -v2" runs T with -v2, while "-v2 T" passes
        // both to Qt Test and runs every class.
        if (argv[i][0] != '-' && selected.empty() && qtestArgs.size() == 1)
            selected.emplace_back(argv[i]);
        else
            qtestArgs.push_back(argv[i]);
    }
    if (selected.empty()) {
        for (const auto& t : ov1GuiTests())
            selected.push_back(t.first);
    }

    int status = 0;
    {
        // QApplication keeps a reference to this count, so it must outlive app.
        int appArgc = 1;
        QApplication app(appArgc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        for (const std::string& name : selected) {
            auto it = ov1GuiTests().find(name);
            if (it == ov1GuiTests().end()) {
                std::fprintf(stderr, "no test class %s\n", name.c_str());
                status = 1;
                continue;
            }
            std::unique_ptr<QObject> test(it->second());
            status |= QTest::qExec(test.get(), static_cast<int>(qtestArgs.size()), qtestArgs.data());
        }
    }
    // The block above has already destroyed the QApplication, which needs the server until then.
    xvfb.stop();
    return status;
}
