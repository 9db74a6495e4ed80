/*
 * Carries a question from the calling thread to the thread this object lives on, shows it there
 * and hands the answer back to the listener. The set of unanswered listeners, guarded by its
 * mutex, decides who may answer: whoever removes a listener from it, the slot or the destructor,
 * makes the one call to it.
 */
#include "QOvFsUiMessagePublisher.h"

#include <functional>
#include <utility>

#include <QMutexLocker>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "QOvBoxSeam.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"

QOvFsUiMessagePublisher::QOvFsUiMessagePublisher(std::function<QWidget*()> mainWindow, QObject* parent)
    : QObject(parent), m_mainWindow(std::move(mainWindow))
{
    // A queued signal stores its arguments by registered type; without this the listener pointer
    // could not cross threads.
    qRegisterMetaType<OV::OvFsUiMessagePublisher::Listener*>();
    connect(this, &QOvFsUiMessagePublisher::sig_showMessage, this, &QOvFsUiMessagePublisher::slot_showMessage);
}

QOvFsUiMessagePublisher::~QOvFsUiMessagePublisher()
{
    // Questions whose boxes never came: the engine hears "no button" once
    // for each, and each listener frees itself in that call.
    QSet<Listener*> unanswered;
    {
        // Only the swap is done under the lock, so no listener's code runs while the mutex is
        // held.
        QMutexLocker lock(&m_unansweredMutex);
        unanswered.swap(m_unanswered);
    }
    for (Listener* listener : std::as_const(unanswered))
        listener->handleResponse(L"");
}

void QOvFsUiMessagePublisher::showMessage(const wchar_t* title, const wchar_t* text, const wchar_t* buttons,
                                          Listener* listener)
{
    if (listener) {
        // Entered before the signal goes out, since the slot may run on the other thread before
        // this call returns.
        QMutexLocker lock(&m_unansweredMutex);
        m_unanswered.insert(listener);
    }
    emit sig_showMessage(fromWideString(title), fromWideString(text), fromWideString(buttons), listener);
}

bool QOvFsUiMessagePublisher::takeUnanswered(Listener* listener)
{
    QMutexLocker lock(&m_unansweredMutex);
    return m_unanswered.remove(listener);
}

void QOvFsUiMessagePublisher::slot_showMessage(const QString& strTitle, const QString& strBody,
                                               const QString& strButtons,
                                               OV::OvFsUiMessagePublisher::Listener* pListener)
{
    const QStringList buttons = strButtons.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QWidget* parent = m_mainWindow ? m_mainWindow() : nullptr;
    QPointer<QOvFsUiMessagePublisher> self(this);
    const int clicked =
        QOvBoxSeam::current().showTextButtonBox(QOvBoxSeam::Information, parent, strTitle, strBody, buttons);
    // Gone while the box was open (shut-down): its destructor answered.
    if (!self || !pListener || !takeUnanswered(pListener))
        return;
    // With "Yes;No", index 1 answers "No"; an index outside the list, such as -1, answers with an
    // empty text.
    const QString answer = clicked >= 0 && clicked < buttons.size() ? buttons.at(clicked) : QString();
    pListener->handleResponse(ovWString(answer).c_str());
}
