// Hands out the numbers of new file keys: the id of the volume that holds
// the file group and a counter unique among all keys. Counters come from one
// persistent counter record ("file_version_ctr"), reserved a range at a time
// (file_key_manager@prealloc_amnt, default 10) so that most keys need no
// round trip to the volume. One per process, made by the first key a file
// group asks for; any thread. Its one lock is held across the blocking
// counter increment, so concurrent requests queue behind one reservation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvFileKey.h"
#include "OvFileKeySource.h"
#include "OvPath.h"

class OvConfigElement;
class OvDatastoreSession;
class OvLogger;

class OvFileKeyManager : public OvFileKeySource, public OvConfigListener {
public:
    static constexpr int32_t kDefaultPreallocAmount = 10;

    // What the manager needs of the datastore, apart for tests.
    class Backend {
    public:
        virtual ~Backend() = default;
        // The id of the volume that holds dsid; false when no volume does.
        // May throw OvVolumeException.
        virtual bool volumeIdOf(const OvPath& dsid, uint32_t& volumeId) = 0;
        // Creates the counter with initial or adds increment; 0 and the new
        // value, or the volume status.
        virtual int32_t incrCounter(int64_t initial, int64_t increment, int64_t& value) = 0;
    };

    // The process's manager over the datastore, made on first use.
    static OvFileKeyManager& instance();

    // Over the given backend; registers with the configuration manager only
    // when asked.
    OvFileKeyManager(std::unique_ptr<Backend> backend, bool registerListener);
    ~OvFileKeyManager() override;

    // Reads file_key_manager@prealloc_amnt when the section is there (the
    // attribute then required, a whole number of at least 1); without the
    // section the amount goes back to the default.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override {}

    bool generateKeyArgs(const OvPath& dsid, uint32_t& volumeId, int64_t& counter) override;

    int32_t getPreallocAmount();

    static OvParsedFileKey parseFileKey(const OvString& key) { return ovParseFileKey(key); }
    static bool isFileKey(const OvString& key) { return ovIsFileKey(key); }

    static OvLogger* s_plog;

private:
    struct Range {
        int64_t current = 0;
        int64_t max = 0;
    };

    ACE_Recursive_Thread_Mutex m_lock; // guards everything below
    std::unique_ptr<Backend> m_backend;
    std::map<uint32_t, Range> m_ranges;
    int32_t m_preallocAmount = kDefaultPreallocAmount;
};
