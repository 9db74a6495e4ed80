/*
 * Holds the process's optional thumbnail database. Configuring creates and opens it if the
 * settings name one; cleanup closes it but keeps the object, while reset also drops it and clears
 * the configured state. One mutex guards the pointer and the flag.
 */
#include "OvThumbnailManager.h"

#include "OvConfigElement.h"
#include "OvDatabase.h"
#include "OvDatabaseManager.h"
#include "OvLog.h"

OvLogger* OvThumbnailManager::s_plog = ovGetLogger(L"datastore.thumbnail");

OvThumbnailManager& OvThumbnailManager::instance()
{
    // The language makes this initialization thread-safe, so no creation lock is needed.
    static OvThumbnailManager* s_instance = new OvThumbnailManager(); // kept until process exit
    return *s_instance;
}

OvThumbnailManager::OvThumbnailManager()
    : OvConfigListener(L"OvThumbnailManager", true), OvLifecycleListener(L"OvThumbnailManager")
{
}

OvThumbnailManager::~OvThumbnailManager() = default;

void OvThumbnailManager::configure(const OvConfigElement& root)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const OvConfigElement* section = root.getChild(L"thumbnail_manager");
    const OvConfigElement* element = section ? section->getChild(L"database") : nullptr;
    if (element) {
        OvDatabaseManager::instance().createDatabase(*element, m_database);
        m_database->open();
        OV_LOG(s_plog, 6, L"Thumbnail database opened.");
    }
    // Also set when there is no database element, so isConfigured() can be true while
    // hasDatabase() is false.
    m_configured = true;
}

void OvThumbnailManager::cleanup()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_database && m_database->isOpen())
        m_database->close();
}

bool OvThumbnailManager::isConfigured() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_configured;
}

bool OvThumbnailManager::hasDatabase() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Still true after cleanup(), which closes the database without dropping it.
    return m_database != nullptr;
}

// The manager keeps ownership, and the lock covers only the reading of the pointer: it must not be
// used after reset().
OvDatabase* OvThumbnailManager::getDatabase() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_database.get();
}

void OvThumbnailManager::reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_database && m_database->isOpen())
        m_database->close();
    m_database.reset();
    m_configured = false;
}
