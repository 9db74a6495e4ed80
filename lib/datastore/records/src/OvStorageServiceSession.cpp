/*
 * Talks to the storage service over one reusable libcurl handle, using POST to create files and
 * references, HEAD to query and DELETE to remove. Each public operation takes the lock, calls
 * prepare to reset the handle, adds its own options, performs the request and judges the status
 * code. Reply headers reach the session through a static callback that stores them in member
 * fields, which the operation clears beforehand and reads afterwards. The lock therefore has to
 * cover the whole operation, not just the transfer. Failures leave as OvStorageException.
 */
#include "OvStorageServiceSession.h"

#include <algorithm>
#include <cctype>

#include <ace/Guard_T.h>
#include <curl/curl.h>

#include "OvFileHash.h"
#include "OvLog.h"
#include "OvStorageException.h"
#include "OvUtf8.h"

OvLogger* OvStorageServiceSession::s_plog = ovGetLogger(L"datastore.storage.storage-service");

namespace {

using SessionGuard = ACE_Guard<ACE_Thread_Mutex>;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reply header names are compared as HTTP defines them, without regard to
// case: a service or proxy that writes "location" means the same header.
bool sameName(const std::string& a, const char* b)
{
    size_t i = 0;
    // Stops at the end of the shorter string. The final test then demands that both ended
    // together, so "Loc" does not match "Location". The casts matter because tolower is undefined
    // for negative char values.
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// Being noreturn, it lets functions such as exists end in a call to it without a return value.
// Code 1 is the general failure; callers pass another code where the cause is more specific.
[[noreturn]] void fail(const OvString& message, int code = 1)
{
    OV_THROW_L(OvStorageServiceSession::s_plog, OvStorageException(message, code));
}

OvString wide(const std::string& text) { return utf8ToWide(text); }

// Header values built from our own data: a CR or LF in one would end the
// header early and start another of the caller's choosing.
std::string headerValue(const OvString& text, const wchar_t* what)
{
    const std::string value = wideStringToUtf8(text);
    if (value.find_first_of("\r\n") != std::string::npos)
        fail(OvString(L"Invalid ") + what + L": line break in header value");
    return value;
}

// Appends the reference tag's header when there is a tag; a tag that cannot
// be sent frees the list before the failure leaves.
curl_slist* appendTag(curl_slist* headers, const OvString& tag)
{
    if (tag.empty())
        return headers;
    std::string value;
    try {
        value = headerValue(tag, L"reference tag");
    } catch (...) {
        curl_slist_free_all(headers);
        throw;
    }
    return curl_slist_append(headers, ("X-Orvantide-Reference-Tag: " + value).c_str());
}

void check(CURLcode rc, const wchar_t* message)
{
    if (rc != CURLE_OK)
        fail(message);
}

} // namespace

OvStorageServiceSession::OvStorageServiceSession() : m_handle(curl_easy_init())
{
    if (!m_handle)
        fail(L"Unable to initialize CURL session");
}

// Taking the lock waits for an operation still running on the handle, but no thread may start a
// new one once destruction has begun.
OvStorageServiceSession::~OvStorageServiceSession()
{
    SessionGuard guard(m_lock);
    curl_easy_cleanup(m_handle);
}

// Takes effect at the next prepare; a request already running holds the lock, so the string cannot
// change underneath it.
void OvStorageServiceSession::setUserAgent(const std::string& agent)
{
    SessionGuard guard(m_lock);
    m_userAgent = agent;
}

std::string OvStorageServiceSession::getUserAgent()
{
    SessionGuard guard(m_lock);
    return m_userAgent;
}

namespace {

// parseHeader without the exception: the reply's status line and its final
// blank line do not parse, and the callback meets them on every request.
bool splitHeader(const std::string& line, std::string& name, std::string& value)
{
    const size_t colon = line.find(':');
    // A line that ends right at the colon is refused, but "Name:" followed by CR LF is accepted
    // with an empty value. That is why presence is kept in separate flags rather than inferred
    // from an empty string.
    if (colon == std::string::npos || colon + 1 >= line.size())
        return false;
    // Also refuses a colon in first position, since all_of is true for an empty range.
    if (std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), isBlank))
        return false;
    name = line.substr(0, colon);
    size_t begin = colon + 1;
    size_t end = line.size();
    // Trims both ends, including the CR LF that libcurl leaves on the line. "Location: abc\r\n"
    // has its colon at 8, begin moves from 9 to 10 and end drops from 15 to 13, which leaves
    // "abc".
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    value = line.substr(begin, end - begin);
    return true;
}

} // namespace

// The throwing form of splitHeader, with the same rules; name and value are unchanged when it
// throws.
void OvStorageServiceSession::parseHeader(const std::string& line, std::string& name, std::string& value)
{
    if (!splitHeader(line, name, value))
        OV_THROW(OvHttpHeaderParseError(wide(line)));
}

// Called by libcurl during curl_easy_perform, once per header line, on the thread that holds
// m_lock, so it writes the fields without locking. A repeated header overwrites the earlier value.
size_t OvStorageServiceSession::headerCallback(char* data, size_t size, size_t count, void* self)
{
    OvStorageServiceSession* session = static_cast<OvStorageServiceSession*>(self);
    const size_t n = size * count;
    // The data is not null-terminated, so the length has to be given.
    const std::string line(data, n);
    std::string name;
    std::string value;
    if (!splitHeader(line, name, value)) {
        OV_LOG(s_plog, 8, L"HTTP header parse error: " << wide(line));
        // Any count other than n makes libcurl abort the transfer, so a line that does not parse
        // must still be reported as consumed.
        return n;
    }
    if (sameName(name, "Location")) {
        session->m_hasLocation = true;
        session->m_location = value;
    } else if (sameName(name, "X-Orvantide-File-References")) {
        session->m_hasFileReferences = true;
        session->m_fileReferences = value;
    } else if (sameName(name, "X-Orvantide-Matched-File")) {
        session->m_matchedFile = true;
    }
    return n;
}

// Must be called first in every operation, with m_lock held. The mutex is not recursive, so this
// and the other helpers do not take it themselves.
void OvStorageServiceSession::prepare(const OvURL& url)
{
    CURL* handle = m_handle;
    // Clears the options of the previous request, such as NOBODY or a DELETE verb, which would
    // otherwise carry over. Open connections survive a reset and can be reused.
    curl_easy_reset(handle);
    m_url = headerValue(url.getURL(), L"URL");
    check(curl_easy_setopt(handle, CURLOPT_URL, m_url.c_str()), L"Unable to set URL option");
    check(curl_easy_setopt(handle, CURLOPT_USERAGENT, m_userAgent.c_str()), L"Unable to set user agent.");
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), L"Error turning off signal usage.");
    check(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L), L"Error turning off progress bar.");
    check(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 2L), L"Error setting connection phase timeout.");
    // Limits the whole transfer to 10 seconds, including the connection phase that has its own
    // limit of 2. An operation that makes two requests can hold the lock for about twice that.
    check(curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L), L"Error setting transaction timeout.");
    check(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
          L"Error setting HTTP version.");
}

void OvStorageServiceSession::setupHeaderCallback()
{
    check(curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this), L"Error registering instance for header callback");
    check(curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &OvStorageServiceSession::headerCallback),
          L"Error registering header callback");
}

namespace {
// Without a write function libcurl would print the reply body to standard output. Returning the
// full count tells it that the data was taken.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }
} // namespace

// Takes the list by reference so that the caller's pointer stays current and its catch block can
// free the list if a step here throws.
void OvStorageServiceSession::setupPost(curl_slist*& headers)
{
    CURL* handle = m_handle;
    check(curl_easy_setopt(handle, CURLOPT_POST, 1L), L"Error while specifying POST method");
    check(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discardBody),
          L"Error while specifying noop response writing");
    // A zero length makes this a POST with an empty body; everything the service needs travels in
    // the URL and the headers.
    check(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L), L"Error while specifying POST body");
    setupHeaderCallback();
    check(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L), L"Error while specifying follow location option");
    check(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 3L), L"Error while specifying max redirection option");
    // A name with nothing after the colon removes the header, so libcurl will not send "Expect:
    // 100-continue" and wait for an answer to it.
    headers = curl_slist_append(headers, "Expect:");
}

long OvStorageServiceSession::responseCode()
{
    long code = 0;
    if (curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        fail(L"Failed to get response code: " + std::to_wstring(code));
    return code;
}

// Takes ownership of the list and frees it whether or not the request succeeds, so callers must
// not touch it afterwards.
long OvStorageServiceSession::performPost(curl_slist* headers)
{
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(m_handle);
    curl_slist_free_all(headers);
    // The handle keeps only a pointer to the list, so it is cleared to avoid leaving one to freed
    // memory.
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK)
        fail(L"Unable to issue POST request, curl error: " + wide(curl_easy_strerror(rc)));
    return responseCode();
}

long OvStorageServiceSession::performHead()
{
    // NOBODY turns the request into a HEAD, so only the status and headers come back.
    check(curl_easy_setopt(m_handle, CURLOPT_NOBODY, 1L), L"Unable to set NOBODY option");
    setupHeaderCallback();
    check(curl_easy_perform(m_handle), L"Unable to issue HEAD request");
    return responseCode();
}

// Shared ending of both POST operations: only 201 with a Location header counts as success. The
// caller supplies the texts and the code for 404, because a missing storage class (6) and a
// missing reference link (3) must be told apart.
OvURL OvStorageServiceSession::createdAt(long code, const OvString& notFound, int notFoundCode,
                                         const wchar_t* unexpected, const wchar_t* noLocation)
{
    if (code == 404)
        fail(notFound, notFoundCode);
    if (code != 201)
        fail(unexpected + std::to_wstring(code));
    if (!m_hasLocation)
        fail(noLocation);
    return OvURL(wide(m_location));
}

std::pair<OvURL, bool> OvStorageServiceSession::createFile(const OvURL& classUrl, const OvFileHash* hash,
                                                           const OvString& tag)
{
    SessionGuard guard(m_lock);
    prepare(classUrl);
    // Cleared before the request so that a reply without these headers cannot pick up values from
    // an earlier one on the same session.
    m_hasLocation = false;
    m_location.clear();
    m_matchedFile = false;
    curl_slist* headers = nullptr;
    try {
        setupPost(headers);
        if (hash) {
            static const char kHex[] = "0123456789abcdef";
            std::string hex;
            for (uint8_t b : hash->getData()) {
                // Writes two lowercase digits per byte, high half first: 0xa7 gives 10 and 7,
                // hence "a7".
                hex.push_back(kHex[b >> 4]);
                hex.push_back(kHex[b & 15]);
            }
            headers = curl_slist_append(headers, ("X-Orvantide-Signature: " + hex + "; algorithm=" +
                                                  headerValue(hash->getTypeName(), L"hash type"))
                                                     .c_str());
        }
    } catch (...) {
        curl_slist_free_all(headers);
        throw;
    }
    // Stands outside the try block because appendTag frees the list itself before it throws;
    // inside, the list would be freed twice.
    headers = appendTag(headers, tag);
    const long code = performPost(headers);
    // createdAt throws on failure, so the pair is returned only for a usable URL. Its second
    // member is false when the service reported a matched file.
    return {createdAt(code, L"Storage class not found: " + classUrl.getURL(), 6,
                      L"Unexpected response from storage service during file creation: ",
                      L"No Location header in server response"),
            !m_matchedFile};
}

// Works in two requests: a HEAD on the file learns the link to its references, then a POST to that
// link adds one. The lock is held across both, since they share the handle and the header fields.
OvURL OvStorageServiceSession::addFileReference(const OvURL& url, const OvString& tag)
{
    SessionGuard guard(m_lock);
    m_hasFileReferences = false;
    m_fileReferences.clear();
    prepare(url);
    const long headCode = performHead();
    // The test is on the header, not on the status; the status only goes into the message to help
    // explain its absence.
    if (!m_hasFileReferences)
        fail(L"Couldn't add file reference: no reference count link in server response; got status code " +
             std::to_wstring(headCode) + L" for file " + url.getURL());
    const OvURL references(wide(m_fileReferences));
    // Resets the handle again, without which the NOBODY option from the HEAD would still be set
    // for the POST.
    prepare(references);
    // Cleared after the HEAD, not before it, because that reply runs through the same callback and
    // could have set a location of its own.
    m_hasLocation = false;
    m_location.clear();
    curl_slist* headers = appendTag(nullptr, tag);
    try {
        setupPost(headers);
    } catch (...) {
        curl_slist_free_all(headers);
        throw;
    }
    const long code = performPost(headers);
    return createdAt(code, L"File ref count not found: " + references.getURL(), 3,
                     L"Unexpected response from storage service during reference count increment: ",
                     L"No Location header in server response in addFileReference");
}

// Only 200 and 404 are answers. Anything else, such as 500, throws, so a service in trouble is not
// mistaken for a missing file.
bool OvStorageServiceSession::exists(const OvURL& url)
{
    SessionGuard guard(m_lock);
    prepare(url);
    const long code = performHead();
    if (code == 200)
        return true;
    if (code == 404)
        return false;
    fail(L"Unexpected response from storage service: " + std::to_wstring(code));
}

void OvStorageServiceSession::removeFile(const OvURL& url)
{
    SessionGuard guard(m_lock);
    prepare(url);
    check(curl_easy_setopt(m_handle, CURLOPT_NOBODY, 1L), L"Unable to set NOBODY option");
    // Replaces the HEAD verb that NOBODY implies, while NOBODY still keeps libcurl from reading a
    // reply body.
    check(curl_easy_setopt(m_handle, CURLOPT_CUSTOMREQUEST, "DELETE"), L"Error while specifying delete method");
    check(curl_easy_perform(m_handle), L"Unable to issue DELETE request");
    const long code = responseCode();
    if (code == 204)
        return;
    // Deleting a file that is already gone is an error with code 3, so a caller that repeats a
    // removal must be ready for it.
    if (code == 404)
        fail(L"File not found for deletion: " + url.getURL(), 3);
    fail(L"Unexpected response from storage service during file deletion: " + std::to_wstring(code));
}
