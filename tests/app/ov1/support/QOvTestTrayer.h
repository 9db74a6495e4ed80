#pragma once

#include <memory>

#include <QString>

class QProcess;

// An XEmbed tray (trayer, along the display's top right edge) on the test
// display, where a program without a session bus embeds its notification
// icon. Ended by its own process id when this goes.
class QOvTestTrayer
{
public:
    QOvTestTrayer();
    ~QOvTestTrayer();
    QOvTestTrayer(const QOvTestTrayer&) = delete;
    QOvTestTrayer& operator=(const QOvTestTrayer&) = delete;

    // Starts trayer and waits until the display has a tray; the reason on
    // failure.
    bool start(QString* error);

private:
    std::unique_ptr<QProcess> m_process;
};
