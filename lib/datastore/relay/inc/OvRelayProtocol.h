// The vocabulary of the volume relay protocol, shared by the requesting and
// the answering end: the message type names of the operations, the kinds of
// query results, the schema version both ends must agree on and the channel
// type a requesting end asks its peer to create.
#pragma once

#include <cstdint>

struct OvRelayProtocol {
    // Requests (client to server); single-record and count replies carry the
    // request's type name, query results come as kQueryResult.
    static const wchar_t* const kGetObject;
    static const wchar_t* const kSaveObject;
    static const wchar_t* const kRemoveObject;
    static const wchar_t* const kIncrCounter;
    static const wchar_t* const kOpenQuery;
    static const wchar_t* const kExecuteQuery;
    static const wchar_t* const kQueryResultCount;
    static const wchar_t* const kCloseQuery;
    static const wchar_t* const kBucketChid;
    static const wchar_t* const kQueryResult;
    // Server to client, unanswered, when the channel opens.
    static const wchar_t* const kDevSchema;
    // The object type the peer creates for a relay client channel.
    static const wchar_t* const kServerChannelType;

    // The record schema version this system speaks.
    static constexpr uint32_t kSchemaVersion = 32;

    // Kinds of OvRemoteQueryResult ("type").
    enum ResultKind : int32_t {
        RESULT_UPDATE = 1,
        RESULT_REMOVE = 2,
        RESULT_UPDATES_COMPLETE = 3,
        RESULT_ACCESS_REVOKED = 4,
        RESULT_ACL_UPDATE = 5,
        RESULT_REOPENING = 6,
        RESULT_ERROR = 7,
        RESULT_COUNT = 8,
        RESULT_FAIL_TEST_SPEC = 9,
    };
};
