// The one QApplication of a GUI benchmark that draws in its own process: on
// the tests' private Xvfb, or offscreen when no X server can start there.
#pragma once

#include <cstdlib>

#include <QApplication>
#include <QString>

#include "QOvTestXvfb.h"

// Created on the first call, with the display before it; both live to the
// end of the program. name: the program's argv[0].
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
    static QApplication app(argc, argv);
    return app;
}
