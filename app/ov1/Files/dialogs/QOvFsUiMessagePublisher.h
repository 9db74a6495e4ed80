#pragma once

#include <functional>

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include "OvFsUiMessagePublisher.h"

class QWidget;

// The sync engine's questions as message boxes. The engine may ask from any
// of its threads: the question crosses to this object's (the GUI) thread,
// where the box is shown, and the engine's call returns at once. Each
// listener is answered exactly once: with the clicked button's text, with
// an empty text when the box closed without one, and with an empty text for
// every question still unshown when this object goes (shut-down).
class QOvFsUiMessagePublisher : public QObject, public OV::OvFsUiMessagePublisher
{
    Q_OBJECT
public:
    // mainWindow: the boxes' parent, asked for each box; may give null.
    explicit QOvFsUiMessagePublisher(std::function<QWidget*()> mainWindow = {}, QObject* parent = nullptr);
    ~QOvFsUiMessagePublisher() override;

    void showMessage(const wchar_t* title, const wchar_t* text, const wchar_t* buttons, Listener* listener) override;

signals:
    void sig_showMessage(QString strTitle, QString strBody, QString strButtons,
                         OV::OvFsUiMessagePublisher::Listener* pListener);

private slots:
    void slot_showMessage(const QString& strTitle, const QString& strBody, const QString& strButtons,
                          OV::OvFsUiMessagePublisher::Listener* pListener);

private:
    // Takes the listener from the unanswered ones; false when it was
    // answered already (it must not be touched again).
    bool takeUnanswered(Listener* listener);

    std::function<QWidget*()> m_mainWindow;
    QMutex m_unansweredMutex;
    QSet<Listener*> m_unanswered;
};

Q_DECLARE_METATYPE(OV::OvFsUiMessagePublisher::Listener*)
