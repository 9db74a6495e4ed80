/*
 * Registers an index: its id in adding order, its file by id.
 */
#include "OvDatabaseOptions.h"

void OvDatabaseOptions::addIndex(int32_t indexId, const OvString& fileName)
{
    indexIds.push_back(indexId);
    indexFiles[indexId] = fileName;
}
