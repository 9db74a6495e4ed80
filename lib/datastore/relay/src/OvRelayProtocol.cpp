/*
 * Holds the strings the relay client puts on its messages, such as the name of a get or a query
 * open, and the type it expects of its peer.
 */
#include "OvRelayProtocol.h"

const wchar_t* const OvRelayProtocol::kGetObject = L"GetObject";
const wchar_t* const OvRelayProtocol::kSaveObject = L"SaveObject";
const wchar_t* const OvRelayProtocol::kRemoveObject = L"RemoveObject";
const wchar_t* const OvRelayProtocol::kIncrCounter = L"IncrCounter";
const wchar_t* const OvRelayProtocol::kOpenQuery = L"OpenQuery";
const wchar_t* const OvRelayProtocol::kExecuteQuery = L"ExecuteQuery";
const wchar_t* const OvRelayProtocol::kQueryResultCount = L"QueryResultCount";
const wchar_t* const OvRelayProtocol::kCloseQuery = L"CloseQuery";
const wchar_t* const OvRelayProtocol::kBucketChid = L"BucketChid";
const wchar_t* const OvRelayProtocol::kQueryResult = L"QueryResult";
const wchar_t* const OvRelayProtocol::kDevSchema = L"DevSchema";
// Returned by OvVolumeRelayClient::getPeerObjectType, so it names the far end of the channel and
// not a message.
const wchar_t* const OvRelayProtocol::kServerChannelType = L"OvVolumeRelayServer";
