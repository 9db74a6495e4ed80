// One connection's worth of the storage-service client: a libcurl handle
// kept for the session's life and reset before each request, and the four
// requests of the service (create content, add a file reference, test
// existence, delete) with the reply headers they read. Each request holds
// the session's lock for its whole run, so one session runs one request at
// a time; any thread. Failures throw OvStorageException: 1 general, 3 not
// found, 6 unknown storage class.
#pragma once

#include <string>
#include <utility>

#include <ace/Thread_Mutex.h>

#include "OvException.h"
#include "OvURL.h"

class OvFileHash;
class OvLogger;
struct curl_slist;

// A reply header line that does not parse; the message is the line.
OV_DECLARE_EXCEPTION(OvHttpHeaderParseError, OvException);

class OvStorageServiceSession {
public:
    // Throws 1 "Unable to initialize CURL session" when no handle can be made.
    OvStorageServiceSession();
    ~OvStorageServiceSession();
    OvStorageServiceSession(const OvStorageServiceSession&) = delete;
    OvStorageServiceSession& operator=(const OvStorageServiceSession&) = delete;

    // New content in the storage class at classUrl, announced with the hash
    // (may be null) and the reference tag (may be empty): its URL, and false
    // when the service already held the same content (a matched file).
    std::pair<OvURL, bool> createFile(const OvURL& classUrl, const OvFileHash* hash, const OvString& tag);
    // A further reference to the content at url, tagged: the reference's URL.
    OvURL addFileReference(const OvURL& url, const OvString& tag);
    // True for 200, false for 404.
    bool exists(const OvURL& url);
    void removeFile(const OvURL& url);

    void setUserAgent(const std::string& agent);
    std::string getUserAgent();

    // Splits a reply header line at its first ':' into the name (untrimmed)
    // and the value (blanks, tabs, CR and LF trimmed at both ends). Throws
    // OvHttpHeaderParseError for a line without ':', with nothing after it,
    // or with a blank name.
    static void parseHeader(const std::string& line, std::string& name, std::string& value);

    static OvLogger* s_plog;

private:
    static size_t headerCallback(char* data, size_t size, size_t count, void* self);

    void prepare(const OvURL& url);
    // Appends the POST options; "Expect:" goes at the end of headers.
    void setupPost(curl_slist*& headers);
    void setupHeaderCallback();
    long performPost(curl_slist* headers);
    long performHead();
    long responseCode();
    // The location a POST's 201 answer gave; 404 throws notFound with its
    // code, any other answer and a 201 without location throw code 1.
    OvURL createdAt(long code, const OvString& notFound, int notFoundCode, const wchar_t* unexpected,
                    const wchar_t* noLocation);

    ACE_Thread_Mutex m_lock;
    void* m_handle = nullptr;
    std::string m_url;
    bool m_hasLocation = false;
    std::string m_location;
    bool m_hasFileReferences = false;
    std::string m_fileReferences;
    std::string m_userAgent;
    bool m_matchedFile = false;
};
