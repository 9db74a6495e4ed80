#include "QOvSdkThreadNotifHelper.h"

#include <QMetaObject>
#include <QMetaType>
#include <QThread>

QOvSdkThreadNotifHelper::QOvSdkThreadNotifHelper()
{
    // The policy pointer travels through queued calls.
    qRegisterMetaType<OV::OvThreadNotificationPolicy*>("OV::OvThreadNotificationPolicy*");
    connect(this, &QOvSdkThreadNotifHelper::sig_notificationsPending, this,
            &QOvSdkThreadNotifHelper::slot_notificationsPending, Qt::AutoConnection);
}

void QOvSdkThreadNotifHelper::notificationsPending(OV::OvThreadNotificationPolicy* policy)
{
    if (isNotificationThread()) {
        // Never drain inside the caller: it may hold a core lock, and the
        // current event should finish first.
        QMetaObject::invokeMethod(this, "slot_notificationsPendingDelayed", Qt::QueuedConnection,
                                  Q_ARG(OV::OvThreadNotificationPolicy*, policy));
    } else {
        // A foreign thread: the automatic connection queues to ours.
        emit sig_notificationsPending(policy);
    }
}

bool QOvSdkThreadNotifHelper::isNotificationThread()
{
    return QThread::currentThread() == thread();
}

void QOvSdkThreadNotifHelper::slot_notificationsPending(OV::OvThreadNotificationPolicy* policy)
{
    drainSlice(policy);
}

void QOvSdkThreadNotifHelper::slot_notificationsPendingDelayed(OV::OvThreadNotificationPolicy* policy)
{
    drainSlice(policy);
}

void QOvSdkThreadNotifHelper::drainSlice(OV::OvThreadNotificationPolicy* policy)
{
    // Entries left after the slice: post the next one behind the waiting
    // events. A delayed head returns 0; the policy wakes us when it is due.
    if (policy->processNotifications() > 0)
        notificationsPending(policy);
}
