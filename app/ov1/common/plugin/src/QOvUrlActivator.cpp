/*
 * Passes the parent to QObject, which deletes its children with itself.
 */
#include "QOvUrlActivator.h"

QOvUrlActivator::QOvUrlActivator(QObject* parent) : QObject(parent)
{
}
