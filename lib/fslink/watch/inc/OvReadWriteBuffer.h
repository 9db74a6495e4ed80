// The hand-over between a change monitor's reading thread and its read
// task: the thread reads into areas of large blocks, the buffer queues each
// filled area, and a task on the buffer's serial lane hands them to the
// reader, so that the thread can wait for the next changes at once. Blocks
// are reused: steady traffic runs on two blocks plus at most one spare.
// The reading thread calls getWriteBuffer; everything else runs on the lane.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <utility>

#include <ace/Thread_Mutex.h>

class OvAuditDump;
class OvLogger;
class OvTaskGroup;

class OvReadWriteBuffer {
public:
    class Reader {
    public:
        virtual ~Reader() = default;
        virtual void read(const char* data, size_t size) = 0;
        // The queue is drained.
        virtual void readDone() = 0;
    };

    static constexpr size_t kBlockSize = 0x100000;
    // A write area is never offered with less room than this in a full-size
    // block, and no block smaller than this is made.
    static constexpr size_t kMinimumWrite = 0x40000;

    // Allocates the first block. reader is not owned.
    explicit OvReadWriteBuffer(Reader* reader);
    ~OvReadWriteBuffer();
    OvReadWriteBuffer(const OvReadWriteBuffer&) = delete;
    OvReadWriteBuffer& operator=(const OvReadWriteBuffer&) = delete;

    // Starts the lane; a buffer whose stop freed its blocks takes a fresh one.
    void start();
    // Cancels a queued read task or timer, then frees every block.
    void stop();

    // Queues the bytesWritten bytes of the area last handed out (when any),
    // schedules the read task, and hands out the next area.
    char* getWriteBuffer(size_t bytesWritten, size_t& size);

    // The serial lane that runs the read task; the reader schedules its
    // timer work here too, so that the two never run at the same time.
    OvTaskGroup& lane() { return *m_lane; }

    size_t blockCount() const;
    size_t maxBlockCount() const;
    // Element "rwbuffer" with a "block" child per block.
    void dump(OvAuditDump& dump) const;

    // How far the write offset moves after bytesWritten bytes: past them to
    // the next multiple of 4, and always by at least 4.
    static size_t advanceFor(size_t bytesWritten) { return bytesWritten + 4 - bytesWritten % 4; }

private:
    struct Block {
        char* data;
        size_t size;
    };

    static void runReadTask(OvReadWriteBuffer* self);
    std::pair<const char*, size_t> getReadBuffer();
    Block allocateBlock();

    static OvLogger* s_plog;

    mutable ACE_Thread_Mutex m_lock;  // guards every member below but the lane
    Reader* m_reader;
    std::unique_ptr<OvTaskGroup> m_lane;
    bool m_reading = false;
    std::list<Block> m_blocks;
    std::list<std::pair<const char*, size_t>> m_readQueue;
    std::list<Block>::iterator m_current;
    size_t m_writeOffset = 0;
    size_t m_blockCount = 0;
    size_t m_maxBlockCount = 0;
};
