#pragma once

#include <QObject>

#include "OvThreadNotificationHelper.h"
#include "OvThreadNotificationPolicy.h"

Q_DECLARE_METATYPE(OV::OvThreadNotificationPolicy*)

// Runs the core's queued callbacks on the thread that creates it, through
// that thread's Qt event loop. Given to the core's manual notification
// policy, which owns and deletes it. The core wakes it from any thread (with
// a core lock held), so waking only posts; the drain runs later from the
// event loop in slices of about 100 ms, each slice re-posted behind the
// events already waiting, so painting and input go on during a flood.
class QOvSdkThreadNotifHelper : public QObject, public OV::OvThreadNotificationHelper
{
    Q_OBJECT
public:
    QOvSdkThreadNotifHelper();

    void notificationsPending(OV::OvThreadNotificationPolicy* policy) override;
    bool isNotificationThread() override;

signals:
    void sig_notificationsPending(OV::OvThreadNotificationPolicy* policy);

private slots:
    void slot_notificationsPending(OV::OvThreadNotificationPolicy* policy);
    void slot_notificationsPendingDelayed(OV::OvThreadNotificationPolicy* policy);

private:
    void drainSlice(OV::OvThreadNotificationPolicy* policy);
};
