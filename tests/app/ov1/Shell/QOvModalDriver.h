#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "QOvLoginDialog.h"

// Runs the action on the first modal widget of type T to show, from the
// event loop that widget's exec runs (the caller is blocked below it). A
// watch that should not outlive a test gets a parent the test deletes.
template <class T>
void whenModal(std::function<void(T*)> action, QObject* parent = nullptr)
{
    auto* timer = new QTimer(parent);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(widget);
        }
    });
    timer->start();
}

// Types both texts into the sign-in dialog and presses Enter.
inline void signIn(QOvLoginDialog* dialog, const QString& email, const QString& password)
{
    auto* emailEdit = dialog->findChild<QLineEdit*>(QStringLiteral("loginEmailEdit"));
    auto* passwordEdit = dialog->findChild<QLineEdit*>(QStringLiteral("loginPasswordEdit"));
    QTest::keyClicks(emailEdit, email);
    QTest::keyClicks(passwordEdit, password);
    QTest::keyClick(passwordEdit, Qt::Key_Return);
}
