// The one QApplication of a GUI benchmark that draws in its own process: on
// the tests' private Xvfb, or offscreen when no X server can start there.
#pragma once

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QString>

#include "QOvTestXvfb.h"

inline std::unique_ptr<QApplication>& ovBenchQtApplicationSlot()
{
    static std::unique_ptr<QApplication> app;
    return app;
}

// Created on the first call, with the display before it; the display lives
// to the end of the program, the application until ovBenchQtApplicationEnd
// (or the end of the program). name: the program's argv[0].
inline QApplication& ovBenchQtApplication(const char* name)
{
    struct Display
    {
        Display()
        {
            QString error;
            if (!xvfb.start(&error))
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        QOvTestXvfb xvfb;
    };
    static Display display;
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    std::unique_ptr<QApplication>& app = ovBenchQtApplicationSlot();
    if (!app)
        app = std::make_unique<QApplication>(argc, argv);
    return *app;
}

// Ends the application before main returns. Left to the exit handlers, it
// would go after Qt's own caches that were first used once it ran (the
// icon theme's cache, made by a dialog's standard buttons): those are
// destroyed first, and the application's clean-up routines then clear a
// cache already gone and crash.
inline void ovBenchQtApplicationEnd()
{
    ovBenchQtApplicationSlot().reset();
}
