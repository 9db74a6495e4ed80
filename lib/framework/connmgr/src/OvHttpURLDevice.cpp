/*
 * Carries one HTTP or HTTPS transfer as a device that is read or written in blocks, by driving a
 * libcurl multi handle from the calling thread. Opening only sets the transfer up. A read, write,
 * size peek or orderly close then names a cursor and a byte count and runs the library until the
 * callbacks have used up that count, the awaited answer is there, or the transfer ends. Between
 * requests the transfer is paused, and downloaded bytes beyond a request wait in an overflow
 * buffer that the next read empties first. An upload counts as complete only after a close that
 * saw the server's answer.
 */
#include "OvHttpURLDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include <curl/curl.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvLog.h"
#include "OvStorageException.h"
#include "OvUtf8.h"

OvLogger* OvHttpURLDevice::s_plog = ovGetLogger(L"datastore.url.device.http");

// Milliseconds. The first three limit silence, as doWait restarts the count at each sign of
// activity; the two head values are fixed limits on the connection and the whole of the request in
// getSize.
std::atomic<int> OvHttpURLDevice::s_readMs{30000};
std::atomic<int> OvHttpURLDevice::s_writeMs{5000};
std::atomic<int> OvHttpURLDevice::s_closeMs{120000};
std::atomic<int> OvHttpURLDevice::s_headConnectMs{2000};
std::atomic<int> OvHttpURLDevice::s_headTotalMs{10000};

namespace {

constexpr uint32_t kSegment = 4096;

// The flags are there for their initialisers, which register the schemes while static objects are
// set up. Both schemes share one factory because libcurl picks TLS from the URL itself.
const bool s_httpRegistered = OvURLDevice::registerScheme(L"http", &OvHttpURLDevice::create);
const bool s_httpsRegistered = OvURLDevice::registerScheme(L"https", &OvHttpURLDevice::create);

// Steady clock, so that setting the system time can neither cut a wait short nor stretch it.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

OvHttpURLDevice::Waits OvHttpURLDevice::getWaits()
{
    Waits w;
    w.readMs = s_readMs;
    w.writeMs = s_writeMs;
    w.closeMs = s_closeMs;
    w.headConnectMs = s_headConnectMs;
    w.headTotalMs = s_headTotalMs;
    return w;
}

// Applies to devices that are already open as well: a wait is loaded when a request starts, so a
// request under way keeps its old value and the next one takes the new.
void OvHttpURLDevice::setWaits(const Waits& waits)
{
    s_readMs = waits.readMs;
    s_writeMs = waits.writeMs;
    s_closeMs = waits.closeMs;
    s_headConnectMs = waits.headConnectMs;
    s_headTotalMs = waits.headTotalMs;
}

// --- the upload's answer

OvHttpURLDevice::ResponseBody::ResponseBody(size_t maxBytes)
    : m_buffer(std::make_unique<OvBuf>(true, kSegment)), m_cursor(std::make_unique<OvBufCursor>(*m_buffer)),
      m_maxBytes(maxBytes)
{
}

OvHttpURLDevice::ResponseBody::~ResponseBody()
{
    // The cursor works on the buffer, so it has to go first.
    m_cursor.reset();
}

// Reads through a cursor of its own, which leaves m_cursor at its place for further blocks. An
// empty body gives an empty string without a read.
std::string OvHttpURLDevice::ResponseBody::text() const
{
    std::string out(m_size, '\0');
    OvBufCursor reader(*m_buffer);
    if (m_size)
        reader.read(&out[0], static_cast<uint32_t>(m_size));
    return out;
}

// libcurl's write callback for an upload's answer. Any return value other than the size of the
// block ends the transfer with a write error, which is how the limit and a failed allocation are
// reported.
size_t OvHttpURLDevice::writeResponseBody(char* data, size_t size, size_t count, void* userData)
{
    ResponseBody* body = static_cast<ResponseBody*>(userData);
    // size and count come from the library; their product is checked so that
    // an overflow cannot pass for a small block.
    if (count != 0 && size > SIZE_MAX / count)
        return 0;
    const size_t n = size * count;
    if (n == 0)
        return 0;
    // Subtracting cannot wrap, since m_size grows only by blocks that passed this test. With a
    // limit of 1000 and 900 bytes held, a block of 100 still fits and one of 101 is refused whole.
    if (n > body->m_maxBytes - body->m_size) {
        if (!body->m_overflowed)
            OV_LOG(s_plog, 5, L"HTTP response body over " << body->m_maxBytes << L" bytes; transfer ended");
        body->m_overflowed = true;
        return 0;
    }
    // Nothing may unwind through the library's C frames: a segment that
    // cannot be had ends the transfer like an overflow.
    try {
        body->m_cursor->write(data, static_cast<uint32_t>(n));
    } catch (...) {
        OV_LOG(s_plog, 5, L"HTTP response body: no memory for a further segment; transfer ended");
        return 0;
    }
    body->m_size += n;
    return n;
}

// --- the device

OvHttpURLDevice::OvHttpURLDevice(const OvURL& url, int64_t offset, int64_t size)
    : OvURLDevice(url), m_requestUrl(wideStringToUtf8(url.getURL())), m_offset(offset), m_size(size)
{
    // A query can carry a storage key and a peer's parameters (the image
    // transform service's URL does): the log shows the URL without it.
    const OvString& text = url.getURL();
    const size_t query = text.find(L'?');
    const OvString shown = query == OvString::npos ? text : text.substr(0, query) + L"?...";
    std::wostringstream label;
    label << static_cast<const void*>(this) << L" [value string '" << shown << L"']";
    m_label = label.str();
    resetOverflow();
    OV_LOG(s_plog, 8, m_label << L", Creating OvHttpURLDevice for url " << shown << L", cSize " << size
                              << L", cOffset " << offset << L", bNoException " << 0);
}

OvHttpURLDevice::~OvHttpURLDevice()
{
    if (m_multi) {
        try {
            // Aborting skips the closing exchange with the server but still throws for an upload
            // without a success answer, and no exception may leave a destructor.
            close(true);
        } catch (const OvStorageException&) {
        }
        releaseHandles();
    }
    // Freed after the handles, because the easy handle points to this list for as long as it
    // lives.
    if (m_headers)
        curl_slist_free_all(m_headers);
    m_overflowReader.reset();
    m_overflowWriter.reset();
}

std::unique_ptr<OvURLDevice> OvHttpURLDevice::create(const OvURL& url, int64_t offset, int64_t size)
{
    return std::make_unique<OvHttpURLDevice>(url, offset, size);
}

// Starts an empty overflow with separate cursors for filling and emptying it. The old cursors are
// dropped before the buffer they work on is replaced. Both counters must return to 0 together: a
// written count above 0 makes curlWrite queue or pause instead of delivering straight to the
// caller.
void OvHttpURLDevice::resetOverflow()
{
    m_overflowReader.reset();
    m_overflowWriter.reset();
    m_overflow = std::make_unique<OvBuf>(true, kSegment);
    m_overflowWriter = std::make_unique<OvBufCursor>(*m_overflow);
    m_overflowReader = std::make_unique<OvBufCursor>(*m_overflow);
    m_overflowWritten = 0;
    m_overflowRead = 0;
}

// The easy handle leaves the multi handle before either is destroyed, as libcurl requires. May be
// called repeatedly and with only one handle made; the null m_multi it leaves tells the other
// methods that there is no transfer.
void OvHttpURLDevice::releaseHandles()
{
    if (m_multi && m_easy)
        curl_multi_remove_handle(m_multi, m_easy);
    if (m_easy)
        curl_easy_cleanup(m_easy);
    if (m_multi)
        curl_multi_cleanup(m_multi);
    m_easy = nullptr;
    m_multi = nullptr;
}

// Makes no contact with the server. The connection is set up by the first call that reaches
// invokeCurl, so an unreachable host or an error status shows up there and not here.
bool OvHttpURLDevice::open(bool readOnly)
{
    OV_LOG(s_plog, 8, m_label << L", open(bReadOnly=" << readOnly << L")");
    m_readOnly = readOnly;
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (!m_multi || !m_easy) {
        releaseHandles();
        OV_THROW(OvStorageException(L") Can't initialize CURL multi handle!", 1));
    }
    curl_easy_reset(m_easy);
    m_bClosed = false;
    m_success = false;
    m_responseCode = -1;
    m_contentLength = -1;
    m_uploadEnding = false;
    m_uploadPaused = false;
    m_downloadPaused = false;
    setOptions();
    curl_multi_add_handle(m_multi, m_easy);
    // Counts as running until the first perform reports the real state.
    m_stillRunning = 1;
    return true;
}

void OvHttpURLDevice::setOptions()
{
    CURL* easy = m_easy;
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, m_requestUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, getUserAgent().c_str());
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, -1L);
    // One connection per transfer, spoken in HTTP/1.1: the device's reads
    // and writes map onto one body stream.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // libcurl keeps a pointer to the list and makes no copy, so the list is a member. The one from
    // an earlier open can go now that a new easy handle is being set up.
    if (m_headers) {
        curl_slist_free_all(m_headers);
        m_headers = nullptr;
    }
    // An offset of 4096 gives "Range: bytes=4096-", that is, everything from byte 4096 on. An
    // offset of 0 sends no header and asks for the whole resource.
    if (m_offset > 0) {
        m_range = "Range: bytes=" + std::to_string(m_offset) + "-";
        OV_LOG(s_plog, 8, m_label << L", Adding Range header '" << utf8ToWide(m_range.c_str()) << L"'");
    } else {
        m_range.clear();
    }
    if (m_readOnly) {
        // A status of 400 or above fails the download, so the text of an error page is not handed
        // to the reader as file data.
        curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OvHttpURLDevice::curlWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OvHttpURLDevice::curlHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        // Fewer, larger blocks for the callback on a fast connection.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
        if (!m_range.empty()) {
            m_headers = curl_slist_append(m_headers, m_range.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers);
        }
        return;
    }
    m_responseBody = std::make_unique<ResponseBody>();
    // Must stay off for uploads: close needs the body of an error answer to tell a data mismatch
    // from another conflict.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OvHttpURLDevice::writeResponseBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, m_responseBody.get());
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &OvHttpURLDevice::curlRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_size));
    // An empty value removes the header, so the library does not hold the body back for a "100
    // Continue".
    m_headers = curl_slist_append(m_headers, "Expect:");
    if (!m_range.empty())
        m_headers = curl_slist_append(m_headers, m_range.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers);
}

// Runs one request. The cursor and count go into members, where the callbacks find them; they
// lower m_cbOpLen and raise m_transferred as bytes move. True means the request was met or the
// transfer ended well, possibly with fewer bytes than asked for, so callers take the amount from
// m_transferred.
bool OvHttpURLDevice::invokeCurl(OvBufCursor* cursor, int64_t count, int waitMs)
{
    m_cursor = cursor;
    m_cbOpLen = count;
    m_transferred = 0;
    m_idleSinceMs = nowMs();
    // The flags are cleared before the transfer resumes, because a callback may run inside
    // curl_easy_pause and pause again. Clearing them afterwards would lose that new pause, and the
    // next request would not lift it.
    if (m_uploadPaused || m_downloadPaused) {
        m_uploadPaused = false;
        m_downloadPaused = false;
        // May deliver held body bytes at once, into the request set above.
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
    }
    bool ok = doMultiPerform();
    // close and peekSize ask for 0 bytes; for them m_bAwaitingResponse alone keeps the loop going
    // until the answer or the header has come.
    while (ok && !m_bClosed && (m_cbOpLen > 0 || m_bAwaitingResponse)) {
        ok = doWait(waitMs) && doMultiPerform();
    }
    // The cursor belongs to the caller and may be gone by the next request.
    m_cursor = nullptr;
    return ok;
}

// Lets the library do what it can without blocking, and evaluates the result once the transfer has
// ended. True while it is running or after a success; on false m_bClosed is set, and
// m_responseCode holds the HTTP status if one was received.
bool OvHttpURLDevice::doMultiPerform()
{
    const int64_t before = m_transferred;
    CURLMcode rc;
    do {
        rc = curl_multi_perform(m_multi, &m_stillRunning);
    } while (rc == CURLM_CALL_MULTI_PERFORM);
    // Moved bytes restart the idle time that doWait measures.
    if (m_transferred != before)
        m_idleSinceMs = nowMs();
    if (rc != CURLM_OK) {
        OV_LOG(s_plog, 5, m_label << L", doMultiPerform: curl_multi_perform() failed with status " << rc);
        m_bClosed = true;
        m_responseCode = -1;
        return false;
    }
    if (m_stillRunning)
        return true;
    // Nothing is running any more, so no further answer can come, whatever the result turns out to
    // be. Both flags are set before the result is read, so that every return below ends the loop
    // in invokeCurl.
    m_bAwaitingResponse = false;
    m_bClosed = true;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE || msg->easy_handle != m_easy)
            continue;
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        m_responseCode = static_cast<int32_t>(status);
        const CURLcode result = msg->data.result;
        if (result != CURLE_OK) {
            OV_LOG(s_plog, 5, m_label << L", doMultiPerform: Error, got libcurl status code " << result << L" ("
                                      << utf8ToWide(curl_easy_strerror(result)) << L"), HTTP status code " << status);
            if (result == CURLE_PARTIAL_FILE) {
                curl_off_t got = 0;
                curl_easy_getinfo(m_easy, CURLINFO_SIZE_DOWNLOAD_T, &got);
                OV_LOG(s_plog, 5, m_label << L", doMultiPerform: libcurl error CURLE_PARTIAL_FILE (bytes recv "
                                             L"doesn't match provided Content-Length), bytes recv is "
                                          << static_cast<int64_t>(got));
            }
            return false;
        }
        // Needed although the result is CURLE_OK: with FAILONERROR off, an upload refused with 409
        // arrives here as a completed transfer. Its status stays in m_responseCode for close.
        if (status < 400) {
            OV_LOG(s_plog, 7, m_label << L", doMultiPerform: Got success response from the HTTP server");
            m_success = true;
            return true;
        }
        OV_LOG(s_plog, 5, m_label << L", doMultiPerform: Storage error, response code = " << status);
        return false;
    }
    // The transfer stopped without a completion message for this handle. The outcome is unknown
    // and counts as a failure.
    m_responseCode = -1;
    return false;
}

bool OvHttpURLDevice::doWait(int waitMs)
{
    // curl_multi_poll, not select(): a process with more than 1023
    // descriptors open would overrun select()'s sets. It may return early for
    // the library's own timers, so the wait is measured from the last
    // activity rather than per call.
    const int64_t left = m_idleSinceMs + waitMs - nowMs();
    // With a wait of 5000 ms and the last activity 1200 ms ago, 3800 ms are left for the poll. At
    // 0 or less the device is closed, and as m_success stays false, later reads return -1 and not
    // end of file.
    if (left <= 0) {
        OV_LOG(s_plog, 5, m_label << L", doSelect: timeout, returning false.");
        m_bClosed = true;
        return false;
    }
    int ready = 0;
    const CURLMcode rc = curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(left), &ready);
    if (rc != CURLM_OK) {
        OV_LOG(s_plog, 5, m_label << L", doSelect: curl_multi_poll() returned error code " << rc << L" ("
                                  << utf8ToWide(curl_multi_strerror(rc)) << L")");
        m_bClosed = true;
        return false;
    }
    // A ready descriptor counts as activity even if no body byte moves, as during a TLS handshake.
    // A slow transfer can therefore outlast the wait many times over, while a silent one cannot.
    if (ready > 0)
        m_idleSinceMs = nowMs();
    return true;
}

// Receives the download's body. Bytes go to the caller's cursor up to the open count and the rest
// of the block to the overflow, since libcurl takes a partly accepted block for an error.
size_t OvHttpURLDevice::curlWrite(char* data, size_t size, size_t count, void* self)
{
    OvHttpURLDevice* device = static_cast<OvHttpURLDevice*>(self);
    const size_t n = size * count;
    // The library may hand over far more than the request in one perform;
    // past the block that filled it, the transfer pauses until the next
    // request instead of copying everything into the overflow. A size peek
    // must see the headers through, so it keeps taking.
    if (device->m_overflowWritten > 0 && device->m_cbOpLen == 0 && !device->m_peekPending) {
        // Tells invokeCurl to lift the pause. The library keeps the refused block and delivers it
        // again then, so no byte is lost.
        device->m_downloadPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    size_t take = 0;
    try {
        // Once bytes wait in the overflow, later ones queue behind them.
        if (device->m_overflowWritten == 0 && device->m_cursor) {
            // For a read of 10000 bytes and a block of 16384, 10000 go to the cursor and 6384 to
            // the overflow. The next block finds the count at 0 and the overflow in use, and
            // pauses.
            take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), device->m_cbOpLen));
            if (take) {
                device->m_cursor->write(data, static_cast<uint32_t>(take));
                device->m_transferred += static_cast<int64_t>(take);
                device->m_cbOpLen -= static_cast<int64_t>(take);
            }
        }
        if (n > take) {
            device->m_overflowWriter->write(data + take, static_cast<uint32_t>(n - take));
            device->m_overflowWritten += static_cast<int64_t>(n - take);
        }
    } catch (...) {
        // Nothing may unwind through the library: the transfer ends instead.
        return 0;
    }
    return n;
}

// Supplies the upload's body from the cursor of the current write. With the count used up it
// either ends the body, once close has set m_uploadEnding, or pauses until the next write.
size_t OvHttpURLDevice::curlRead(char* data, size_t size, size_t count, void* self)
{
    OvHttpURLDevice* device = static_cast<OvHttpURLDevice*>(self);
    if (device->m_cbOpLen == 0) {
        if (device->m_uploadEnding) {
            OV_LOG(s_plog, 8, device->m_label << L", curl_read: Writing EOF.");
            return 0;
        }
        // The caller's bytes are used up but the body goes on: answering 0
        // here would end the upload early.
        device->m_uploadPaused = true;
        return CURL_READFUNC_PAUSE;
    }
    const size_t room = size * count;
    // With room for 65536 bytes and 100000 left to send, this call hands over 65536 and the next
    // one 34464.
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(room), device->m_cbOpLen));
    const uint32_t got = device->m_cursor ? device->m_cursor->read(data, n) : 0;
    // The caller announced more bytes than its cursor holds. Returning 0 would pass for a regular
    // end of the body and could leave a truncated file on the server, so the transfer is aborted.
    if (got == 0)
        return CURL_READFUNC_ABORT;
    device->m_transferred += got;
    device->m_cbOpLen -= got;
    return got;
}

// Takes one raw header line, which has a length and no terminating zero. "Content-Length: 1024"
// with its line end gives 1024. For any other header, an empty value or a non-digit the result is
// false and out keeps its value.
bool OvHttpURLDevice::parseContentLength(const char* line, size_t length, int64_t& out)
{
    static const char kName[] = "content-length";
    const size_t nameLength = sizeof kName - 1;
    if (length <= nameLength || line[nameLength] != ':')
        return false;
    for (size_t i = 0; i < nameLength; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i])
            return false;
    size_t i = nameLength + 1;
    while (i < length && isBlank(line[i]))
        ++i;
    size_t end = length;
    while (end > i && isBlank(line[end - 1]))
        --end;
    if (i == end)
        return false;
    int64_t value = 0;
    for (; i < end; ++i) {
        // The bound is tested before multiplying: up to (INT64_MAX - 9) / 10, another digit of at
        // most 9 cannot overflow.
        if (line[i] < '0' || line[i] > '9' || value > (INT64_MAX - 9) / 10)
            return false;
        value = value * 10 + (line[i] - '0');
    }
    out = value;
    return true;
}

size_t OvHttpURLDevice::curlHeader(char* data, size_t size, size_t count, void* self)
{
    OvHttpURLDevice* device = static_cast<OvHttpURLDevice*>(self);
    const size_t n = size * count;
    int64_t value = 0;
    if (parseContentLength(data, n, value)) {
        device->m_contentLength = value;
        // A size peek has what it came for, so invokeCurl may return without waiting for the body.
        if (device->m_peekPending)
            device->m_bAwaitingResponse = false;
    }
    return n;
}

// Stores the length straight into the variable of getSize that result points to; a line that is
// not a valid length leaves it alone.
size_t OvHttpURLDevice::curlHeaderHead(char* data, size_t size, size_t count, void* result)
{
    const size_t n = size * count;
    parseContentLength(data, n, *static_cast<int64_t*>(result));
    return n;
}

// Returns the bytes delivered, 0 at the end of the file and -1 on failure. The count may be short:
// with 6384 bytes in the overflow, a read of 10000 returns 6384 without touching the network.
// Callers must repeat until 0.
int64_t OvHttpURLDevice::read(OvBufCursor& cursor, int64_t size)
{
    OV_LOG(s_plog, 8, m_label << L", read(cbSize=" << size << L")");
    const int64_t unread = m_overflowWritten - m_overflowRead;
    // Comes before the closed check, because the transfer can be over while its last bytes are
    // still waiting here.
    if (unread > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size, std::min<int64_t>(unread, UINT32_MAX)));
        const uint32_t moved = m_overflowReader->copyTo(cursor, n);
        m_overflowRead += moved;
        if (m_overflowRead == m_overflowWritten) {
            OV_LOG(s_plog, 8, m_label << L", read(), resetting overflow.");
            resetOverflow();
        }
        return moved;
    }
    if (m_bClosed || !m_multi) {
        if (m_success) {
            OV_LOG(s_plog, 8, m_label << L", read(), was closed, returning EOF");
            return 0;
        }
        OV_LOG(s_plog, 8, m_label << L", read(), was closed, returning -1");
        return -1;
    }
    if (invokeCurl(&cursor, size, s_readMs))
        return m_transferred;
    OV_LOG(s_plog, 5, m_label << L", Read failed.");
    m_bClosed = true;
    return -1;
}

int64_t OvHttpURLDevice::write(OvBufCursor& cursor, int64_t size)
{
    OV_LOG(s_plog, 8, m_label << L", write(cbSize=" << size << L")");
    if (size == 0)
        return 0;
    if (m_bClosed || !m_multi || m_readOnly)
        return -1;
    const bool ok = invokeCurl(&cursor, size, s_writeMs);
    // An answer that ends the transfer early is a failure even with a good status if some of the
    // caller's bytes were not taken. If all were taken, the transfer is simply complete and close
    // has nothing left to send.
    if (ok && (m_stillRunning || m_cbOpLen == 0)) {
        if (!m_stillRunning) {
            OV_LOG(s_plog, 8, m_label << L", write: still_running=0");
            m_bClosed = true;
        }
        return m_transferred;
    }
    OV_LOG(s_plog, 5, m_label << L", Write failed: invokeCurl=" << ok << L", still_running=" << m_stillRunning
                              << L", oplen=" << m_cbOpLen);
    m_bClosed = true;
    return -1;
}

OvString OvHttpURLDevice::failureText(const wchar_t* what) const
{
    return OvString(what) + L" (" + m_label + L")";
}

// Ends the transfer and frees its handles. An upload still in progress is first brought to its end
// and the server's verdict awaited, unless abort is set; a download is just dropped. A second call
// after the handles are gone returns at once.
void OvHttpURLDevice::close(bool abort)
{
    OV_LOG(s_plog, 8, m_label << L", close()");
    if (!m_multi)
        return;
    if (!m_readOnly && !m_bClosed && !abort) {
        // A count of 0 together with m_uploadEnding makes curlRead report the end of the body when
        // invokeCurl lifts the pause left by the last write. Setting the flag later would only
        // pause the upload again.
        m_cbOpLen = 0;
        m_uploadEnding = true;
        m_bAwaitingResponse = true;
        if (!invokeCurl(nullptr, 0, s_closeMs)) {
            // The handles stay for the destructor, whose abort removes them.
            if (m_responseCode == 409 && m_responseBody && m_responseBody->text() == "HASH MISMATCH")
                OV_THROW(OvStorageException(failureText(L"Server reported file data mismatch"), 10));
            // A 409 with the exact text tested above gives code 10, any other 409 code 9, and
            // every other failure code 1.
            if (m_responseCode == 409)
                OV_THROW(OvStorageException(failureText(L"Server reported conflict"), 9));
            OV_THROW(OvStorageException(failureText(L"Failed to close HTTP URL device cleanly"), 1));
        }
    }
    // Done before the throw below, so that a later close or the destructor finds nothing left to
    // release.
    releaseHandles();
    if (m_readOnly || m_success) {
        OV_LOG(s_plog, 8, m_label << L", ~close()");
        return;
    }
    OV_LOG(s_plog, 5, m_label << L", close(): failed to complete transfer");
    OV_THROW(OvStorageException(L"Incomplete upload", 8));
}

// Learns the length from the headers of the running download without losing data: body bytes that
// arrive meanwhile go to the overflow for the next read. With a Range header that the server
// honours, the length covers only the part from the offset on. If no length is sent, the loop
// lasts until the body ends and the result is -1.
int64_t OvHttpURLDevice::peekSize()
{
    OV_LOG(s_plog, 8, m_label << L", peekSize ()");
    if (!m_multi)
        return -1;
    // Takes no bytes, since the request is for 0; it only gives invokeCurl a cursor.
    OvBuf scratch(false, kSegment);
    OvBufCursor cursor(scratch);
    bool ok = true;
    while (ok && !m_bClosed && m_contentLength == -1 && m_overflowRead == 0) {
        m_bAwaitingResponse = true;
        m_peekPending = true;
        OV_LOG(s_plog, 8, m_label << L", peekSize (): calling invokeCurl");
        ok = invokeCurl(&cursor, 0, s_readMs);
    }
    // Left set, these would keep a later read running past its count and stop curlWrite from
    // pausing.
    m_bAwaitingResponse = false;
    m_peekPending = false;
    if (ok)
        return m_contentLength;
    OV_LOG(s_plog, 5, m_label << L", peekSize () failed.");
    m_bClosed = true;
    return -1;
}

// Sends a blocking HEAD request on a handle of its own, so it works without open and does not
// disturb a transfer under way. No Range is sent: the result is the size of the whole resource
// whatever m_offset is, 0 if the answer names no length, and -1 on failure.
int64_t OvHttpURLDevice::getSize()
{
    CURL* easy = curl_easy_init();
    if (!easy)
        return -1;
    int64_t result = 0;
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, m_requestUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OvHttpURLDevice::curlHeaderHead);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &result);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, getUserAgent().c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s_headConnectMs));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(s_headTotalMs));
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (rc != CURLE_OK) {
        OV_LOG(s_plog, 5, m_label << L", Error code " << rc << L" (" << utf8ToWide(curl_easy_strerror(rc))
                                  << L") for HEAD request for URL " << getURL().getURL());
        return -1;
    }
    return result;
}

int64_t OvHttpURLDevice::getLastModified()
{
    OV_LOG(s_plog, 8, m_label << L", getLastModified() NOT IMPLEMENTED");
    return 0;
}

bool OvHttpURLDevice::getLastModifiedAndSize(int64_t& size, int64_t& lastModified)
{
    lastModified = getLastModified();
    size = getSize();
    // Only the size can report a failure here.
    return size != -1;
}
