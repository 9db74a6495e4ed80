#pragma once

#include <QApplication>

class QOvShellManager;

// The shell's application object: one per process, on main's stack.
class QOvShellApplication : public QApplication
{
    Q_OBJECT
public:
    QOvShellApplication(int& argc, char** argv);
    ~QOvShellApplication() override;

    QOvShellManager* shellManager() const { return m_shellManager; }

private:
    QOvShellManager* m_shellManager = nullptr;
};
