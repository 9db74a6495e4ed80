/*
 * Only hands the parent to QObject, for ownership and lifetime.
 */
#include "QOvStatusManager.h"

QOvStatusManager::QOvStatusManager(QObject* parent) : QObject(parent)
{
}
