/*
 * Keeps a volume's id, saved change id and schema number as the fields vid, chid_saved and schema
 * beside those of a datastore object, and registers the type with the object factory.
 */
#include "OvLocalVolumeInfo.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvLocalVolumeInfo> s_localVolumeInfoFactory(L"OvLocalVolumeInfo", L"OvDatastoreObject");
} // namespace

OvLocalVolumeInfo::OvLocalVolumeInfo() : m_volumeId(0), m_chidSaved(0), m_schema(kSchema)
{
    setFlags(kFlags);
}

void OvLocalVolumeInfo::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<uint64_t>::exchange(m_volumeId, "vid", context);
    OvRecordExchangeT<int64_t>::exchange(m_chidSaved, "chid_saved", context);
    OvRecordExchangeT<uint32_t>::exchange(m_schema, "schema", context);
}
