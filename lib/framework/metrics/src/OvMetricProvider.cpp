/*
 * Enters each provider in the metric manager's list on construction and removes it once, at
 * destruction or earlier.
 */
#include "OvMetricProvider.h"

#include "OvMetricManager.h"

OvMetricProvider::OvMetricProvider()
{
    OvMetricManager::instance().addProvider(this);
}

OvMetricProvider::~OvMetricProvider()
{
    unregisterProvider();
}

void OvMetricProvider::unregisterProvider()
{
    if (m_registered)
        OvMetricManager::instance().removeProvider(this);
    m_registered = false;
}
