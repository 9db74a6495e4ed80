#include "QOvFilesCoreMessages.h"

#include <QMetaMethod>

#include "QOvStrings.h"

QOvMigrationProgressListener::QOvMigrationProgressListener(QObject* parent) : QObject(parent) {}

void QOvMigrationProgressListener::progressUpdate(Progress progress, const wchar_t* text, int64_t value)
{
    emit sig_progressUpdate(progress, ovQString(text), value);
}

QOvFsUiMessagePublisher::QOvFsUiMessagePublisher(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<OV::OvFsUiMessagePublisher::Listener*>();
}

void QOvFsUiMessagePublisher::showMessage(const wchar_t* title, const wchar_t* text, const wchar_t* buttons,
                                          Listener* listener)
{
    // Until a box is shown for it, a question nobody hears is answered as a
    // box closed without a button, so the engine never waits on it and the
    // listener frees itself.
    if (listener && !isSignalConnected(QMetaMethod::fromSignal(&QOvFsUiMessagePublisher::sig_showMessage))) {
        listener->handleResponse(L"");
        return;
    }
    emit sig_showMessage(ovQString(title), ovQString(text), ovQString(buttons), listener);
}
