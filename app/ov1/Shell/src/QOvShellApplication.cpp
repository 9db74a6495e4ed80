#include "QOvShellApplication.h"

#include "QOvShellManager.h"

QOvShellApplication::QOvShellApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    m_shellManager = new QOvShellManager(this);
}

QOvShellApplication::~QOvShellApplication() = default;
