// The file group of a music file (".mp3", ".m4a"): the group's versions plus
// what a player keeps about the track. The folder helper makes one for every
// new file of an audio/mpeg or audio/mp4 media type. One owner thread.
#pragma once

#include <cstdint>
#include <memory>

#include "OvFileGroup.h"
#include "OvObject.h"
#include "OvString.h"

class OvLogger;

// Tag data of a track. It has no fields and is not a registered type, so a
// record never yields one: the member stays null and an "audio_meta" field a
// record brings is written back as null.
class OvAudioMeta : public OvObject {
};

class OvMusic : public OvFileGroup {
public:
    static constexpr int32_t kUnrated = -1;

    OvMusic() = default;
    OvMusic(const OvMusic& other);
    OvMusic& operator=(const OvMusic& other);

    // The group's fields, then the track's; "bit_rate", "duration" and
    // "meta_size" are required on load.
    void exchange(OvExchangeContext& context) override;

    uint32_t getBitRate() const { return m_bitRate; }
    void setBitRate(uint32_t rate) { m_bitRate = rate; }
    uint32_t getDuration() const { return m_duration; }
    void setDuration(uint32_t duration) { m_duration = duration; }
    uint32_t getMetaSize() const { return m_metaSize; }
    void setMetaSize(uint32_t size) { m_metaSize = size; }
    uint32_t getPlayCount() const { return m_playCount; }
    void setPlayCount(uint32_t count) { m_playCount = count; }
    bool isPlayable() const { return m_playable; }
    void setPlayable(bool playable) { m_playable = playable; }
    uint32_t getPosition() const { return m_position; }
    void setPosition(uint32_t position) { m_position = position; }
    // kUnrated until rated.
    int32_t getRating() const { return m_rating; }
    void setRating(int32_t rating) { m_rating = rating; }
    uint32_t getSkipCount() const { return m_skipCount; }
    void setSkipCount(uint32_t count) { m_skipCount = count; }
    const OvString& getLastMeeKey() const { return m_lastMeeKey; }
    void setLastMeeKey(const OvString& key) { m_lastMeeKey = key; }
    const OvAudioMeta* getAudioMeta() const { return m_audioMeta.get(); }

    static OvLogger* s_plog;

private:
    uint32_t m_bitRate = 0;
    uint32_t m_duration = 0;
    uint32_t m_metaSize = 0;
    uint32_t m_playCount = 0;
    bool m_playable = false;
    uint32_t m_position = 0;
    int32_t m_rating = kUnrated;
    uint32_t m_skipCount = 0;
    OvString m_lastMeeKey;
    std::unique_ptr<OvAudioMeta> m_audioMeta;
};
