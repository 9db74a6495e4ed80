#pragma once

#include <QObject>

class QMainWindow;

// Drives the shell's start and its quit. A stand-in until the shell manager
// proper is built: it shows an empty main window and quits through the event
// loop.
class QOvShellManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvShellManager(QObject* parent = nullptr);
    ~QOvShellManager() override;

    // Prepares the shell; false when the program must end with exit code 1
    // without running the event loop.
    bool start();
    // Brings the main window to the front (a second start asked for it).
    void showMainWindow();
    // Ends the program.
    void quit();

    QMainWindow* mainWindow() const { return m_mainWindow; }

private:
    QMainWindow* m_mainWindow = nullptr;
};
