/*
 * Passes bytes from a writer to a reader through a chain of blocks, without copying them. The
 * writer calls getWriteBuffer with the byte count of its last fill; that queues the filled area,
 * schedules a read task on the lane when none is active, and returns the next free area. The task
 * takes the areas in write order through getReadBuffer, which also recycles blocks already read.
 * One mutex guards the blocks, the queue and the reading flag. After stop no area is handed out
 * until start has allocated a block again.
 */
#include "OvReadWriteBuffer.h"

#include <new>

#include <ace/Guard_T.h>

#include "OvAuditDump.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvTaskGroup.h"

OvLogger* OvReadWriteBuffer::s_plog = ovGetLogger(L"fs.watcher.buffer");

namespace {
using RwBufferGuard = ACE_Guard<ACE_Thread_Mutex>;
} // namespace

OvReadWriteBuffer::OvReadWriteBuffer(Reader* reader)
    : m_reader(reader), m_lane(std::make_unique<OvTaskGroup>(nullptr, true, true))
{
    m_blocks.push_back(allocateBlock());
    m_current = m_blocks.begin();
}

OvReadWriteBuffer::~OvReadWriteBuffer()
{
    stop();
}

void OvReadWriteBuffer::start()
{
    {
        RwBufferGuard guard(m_lock);
        if (m_blocks.empty()) {
            m_blocks.push_back(allocateBlock());
            m_current = m_blocks.begin();
            m_writeOffset = 0;
        }
    }
    m_lane->start();
}

void OvReadWriteBuffer::stop()
{
    OV_LOG(s_plog, 9, L"stop");
    // The lane is stopped first and outside the lock, because its read task takes m_lock itself
    // and reads from the blocks deleted below.
    m_lane->stop();
    RwBufferGuard guard(m_lock);
    for (const Block& block : m_blocks)
        delete[] block.data;
    m_blocks.clear();
    m_readQueue.clear();
    m_current = m_blocks.end();
    m_writeOffset = 0;
    m_blockCount = 0;
    // A task that was scheduled but never ran would otherwise leave this set, and no later write
    // would schedule another.
    m_reading = false;
}

// Halves the request after each failure, so a block may be smaller than kBlockSize but not smaller
// than kMinimumWrite; below that it throws std::bad_alloc. Except in the constructor, the caller
// holds m_lock.
OvReadWriteBuffer::Block OvReadWriteBuffer::allocateBlock()
{
    size_t size = kBlockSize;
    for (;;) {
        if (size < kMinimumWrite) {
            OV_LOG(s_plog, 5, L"failed to malloc even the minimum buffer: rethrow");
            throw std::bad_alloc();
        }
        char* data = new (std::nothrow) char[size];
        if (data) {
            ++m_blockCount;
            if (m_blockCount > m_maxBlockCount)
                m_maxBlockCount = m_blockCount;
            OV_LOG(s_plog, 9, L"allocated new block " << m_blockCount << L" at " << static_cast<void*>(data)
                                                    << L" of size " << size);
            return {data, size};
        }
        OV_LOG(s_plog, 5, L"bad_alloc in new char [" << size << L"]");
        size /= 2;
    }
}

char* OvReadWriteBuffer::getWriteBuffer(size_t bytesWritten, size_t& size)
{
    bool schedule = false;
    char* area;
    {
        RwBufferGuard guard(m_lock);
        if (m_blocks.empty()) {
            size = 0;
            return nullptr;
        }
        const size_t nextOffset = m_writeOffset + advanceFor(bytesWritten);
        // Keeps every area handed out at least kMinimumWrite long. For illustration, with a block
        // of 1000 and a minimum of 100, a next offset of 900 stays in the block and 901 moves on
        // to the next one.
        const bool nextBlock = m_current->size < nextOffset + kMinimumWrite;
        // Allocated before anything changes: when it throws, the reading
        // thread starts over with the same byte count, and the area must not
        // be queued twice.
        if (nextBlock && std::next(m_current) == m_blocks.end())
            m_blocks.push_back(allocateBlock());
        if (bytesWritten > 0)
            m_readQueue.emplace_back(m_current->data + m_writeOffset, bytesWritten);
        m_writeOffset = nextOffset;
        if (nextBlock) {
            ++m_current;
            m_writeOffset = 0;
        }
        // The flag is set under the lock, so at most one read task is queued or running and the
        // areas reach the reader in order.
        if (bytesWritten > 0 && !m_reading) {
            m_reading = true;
            schedule = true;
        }
        area = m_current->data + m_writeOffset;
        size = m_current->size - m_writeOffset;
        OV_LOG(s_plog, 9, L"sending write buffer " << static_cast<void*>(area) << L" of size " << size
                                                   << L" at offset " << m_writeOffset);
    }
    if (schedule) {
        OV_LOG(s_plog, 9, L"scheduling read task");
        m_lane->invoke(new OvInvoke1Task<void (*)(OvReadWriteBuffer*), OvReadWriteBuffer*>(
                           m_lane.get(), &OvReadWriteBuffer::runReadTask, this),
                       0);
    }
    return area;
}

// The block of the area returned before may be reused or deleted here, so the reader must be done
// with that area. An empty queue yields size 0, which no queued area has.
std::pair<const char*, size_t> OvReadWriteBuffer::getReadBuffer()
{
    RwBufferGuard guard(m_lock);
    if (m_readQueue.empty())
        return {nullptr, 0};
    const auto area = m_readQueue.front();
    m_readQueue.pop_front();
    const Block first = m_blocks.front();
    // At most one spare block is kept behind the writer's. With blocks A, B, C and the writer in
    // C, the first area from B moves A to the end (B, C, A); the first area from C then finds A
    // waiting, so B is deleted (C, A).
    if (area.first < first.data || area.first >= first.data + first.size) {
        // The first block has been read completely.
        if (std::next(m_current) == m_blocks.end()) {
            OV_LOG(s_plog, 9, L"moved buffer " << static_cast<void*>(first.data) << L" of size " << first.size
                                               << L" to tail of queue");
            m_blocks.push_back(first);
        } else {
            OV_LOG(s_plog, 9, L"deleted buffer " << static_cast<void*>(first.data) << L" of size " << first.size
                                                 << L" at head of queue");
            delete[] first.data;
            --m_blockCount;
        }
        m_blocks.pop_front();
    }
    OV_LOG(s_plog, 9, L"sending read buffer " << static_cast<const void*>(area.first) << L" of size " << area.second);
    return area;
}

void OvReadWriteBuffer::runReadTask(OvReadWriteBuffer* self)
{
    for (;;) {
        for (auto area = self->getReadBuffer(); area.second > 0; area = self->getReadBuffer())
            self->m_reader->read(area.first, area.second);
        // Like read, this runs without the lock, so the writer can go on queueing; it may be
        // called more than once per task, when areas arrive during the call.
        self->m_reader->readDone();
        // The test and the clearing in one hold: a writer that queued an area
        // after the loop saw the queue empty did not schedule a task.
        RwBufferGuard guard(self->m_lock);
        if (self->m_readQueue.empty()) {
            self->m_reading = false;
            OV_LOG(s_plog, 9, L"done reading");
            return;
        }
    }
}

size_t OvReadWriteBuffer::blockCount() const
{
    RwBufferGuard guard(m_lock);
    return m_blockCount;
}

// The peak is not reset by stop, so it covers the whole life of the object.
size_t OvReadWriteBuffer::maxBlockCount() const
{
    RwBufferGuard guard(m_lock);
    return m_maxBlockCount;
}

void OvReadWriteBuffer::dump(OvAuditDump& dump) const
{
    RwBufferGuard guard(m_lock);
    dump.beginElement(L"rwbuffer");
    dump.addAttribute(L"block_size", static_cast<uint64_t>(kBlockSize));
    dump.addAttribute(L"block_count", static_cast<uint64_t>(m_blockCount));
    dump.addAttribute(L"max_block_count", static_cast<uint64_t>(m_maxBlockCount));
    dump.addAttribute(L"min_write", static_cast<uint64_t>(kMinimumWrite));
    dump.addAttribute(L"reading", m_reading);
    for (const Block& block : m_blocks) {
        dump.beginElement(L"block");
        dump.addAttribute(L"size", static_cast<uint64_t>(block.size));
        wchar_t address[32];
        swprintf(address, 32, L"%p", static_cast<void*>(block.data));
        dump.addAttribute(L"data", address);
        dump.endElement();
    }
    dump.endElement();
}
