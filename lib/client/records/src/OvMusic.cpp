/*
 * Keeps a music record: a file group with track figures, playback state and an optional block of
 * audio metadata that each object owns alone. Static objects built while the library loads make
 * the class known to the object factory and tie two audio media types to it. The owned block is
 * why copying is written by hand: the copy constructor clones it, and assignment builds on that
 * constructor.
 */
#include "OvMusic.h"

#include "OvFileGroupMaker.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"

OvLogger* OvMusic::s_plog = ovGetLogger(L"libclient.ovmusic");

namespace {
OvObjectFactoryT<OvMusic> s_musicFactory(L"OvMusic", L"OvFileGroup");

// New ".mp3" and ".m4a" files become music groups.
struct MusicMakers {
    MusicMakers()
    {
        // The registry takes over the maker object. A further audio format needs a registration of
        // its own here, since each pattern names one media type.
        ovRegisterFileGroupMaker(OvMediaTypePattern("audio", "mpeg"),
                                 std::make_unique<OvTrivialFileGroupMaker<OvMusic>>());
        ovRegisterFileGroupMaker(OvMediaTypePattern("audio", "mp4"),
                                 std::make_unique<OvTrivialFileGroupMaker<OvMusic>>());
    }
} s_musicMakers;
} // namespace

// The metadata is cloned, so a change in one object does not show in the other; without metadata
// the copy has none either. A new field has to be added here and in the assignment.
OvMusic::OvMusic(const OvMusic& other)
    : OvFileGroup(other), m_bitRate(other.m_bitRate), m_duration(other.m_duration), m_metaSize(other.m_metaSize),
      m_playCount(other.m_playCount), m_playable(other.m_playable), m_position(other.m_position),
      m_rating(other.m_rating), m_skipCount(other.m_skipCount), m_lastMeeKey(other.m_lastMeeKey),
      m_audioMeta(other.m_audioMeta ? std::make_unique<OvAudioMeta>(*other.m_audioMeta) : nullptr)
{
}

OvMusic& OvMusic::operator=(const OvMusic& other)
{
    if (this != &other) {
        // The full copy is made before anything is assigned: if cloning the metadata runs out of
        // memory, this object is still unchanged.
        OvMusic copy(other);
        OvFileGroup::operator=(other);
        m_bitRate = copy.m_bitRate;
        m_duration = copy.m_duration;
        m_metaSize = copy.m_metaSize;
        m_playCount = copy.m_playCount;
        m_playable = copy.m_playable;
        m_position = copy.m_position;
        m_rating = copy.m_rating;
        m_skipCount = copy.m_skipCount;
        m_lastMeeKey = copy.m_lastMeeKey;
        // Moving takes over the block already cloned, so this step cannot fail.
        m_audioMeta = std::move(copy.m_audioMeta);
    }
    return *this;
}

void OvMusic::exchange(OvExchangeContext& context)
{
    OvFileGroup::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(m_bitRate, "bit_rate", context);
    OvRecordExchangeT<uint32_t>::exchange(m_duration, "duration", context);
    OvRecordExchangeT<uint32_t>::exchange(m_metaSize, "meta_size", context);
    // From here on, most fields stay out of a record that lacks them while at their default: a
    // track never played adds no play count or position.
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_playCount, "play_count", 0, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_playable, "playable", false, context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_position, "position", 0, context);

    // Handled in place because the default is kUnrated and a field that cannot be read must also
    // give it, not a leftover rating. On saving, an existing field is overwritten even with
    // kUnrated, so that a withdrawn rating does not come back on the next load.
    OvRecordField rating = context.record->findField("rating");
    if (context.isLoad()) {
        if (!rating.isValid() || context.record->getIntField("rating", m_rating) != OvRecord::kFieldRead)
            m_rating = kUnrated;
    } else if (rating.isValid() || m_rating != kUnrated) {
        context.record->setIntField("rating", m_rating);
    }

    OvRecordExchangeT<uint32_t>::exchangeDefault(m_skipCount, "skip_count", 0, context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_lastMeeKey, "last_mee_key", OvString(), context);
    OvRecordExchangeT<std::unique_ptr<OvAudioMeta>>::exchange(m_audioMeta, "audio_meta", context);
}
