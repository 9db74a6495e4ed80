#pragma once

#include <QString>

class QObject;
class QWidget;

// Test classes of a GUI test program register themselves here; the
// program's main (the support library's) runs the one named by its first
// argument, or all of them, under a private Xvfb.
using QOvGuiTestFactory = QObject* (*)();
int ov1RegisterGuiTest(const char* name, QOvGuiTestFactory factory);

#define OV1_GUI_TEST(Class) \
    static const int s_ov1GuiTest_##Class = ov1RegisterGuiTest(#Class, []() -> QObject* { return new Class; });

// Saves a PNG of the widget under the build's test-artifacts/gui/ for a
// reader (no pixel baseline); the file's path, empty when it failed.
QString ov1SaveScreenshot(QWidget* widget, const QString& name);
// The same for the whole test display, other processes' windows included.
QString ov1SaveScreenScreenshot(const QString& name);
