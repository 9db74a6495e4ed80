// The keys of a client database's name look-up: a record is found by the
// folder it is a member of and its display name, the question the file
// engine asks for every new file ("is there already one of this name
// here?"). Without them that question read the whole bucket.
//
// The keys only narrow the rows read: every row found is still tested by
// the query itself, so deleted records, other types and removed memberships
// answer exactly as a full scan answers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "OvString.h"

class OvQuery;

// The record's display name and every collection it names in its member
// entries (removed ones too: the query decides). False when the record has
// no text name or no member entry: it is then found by no look-up.
bool ovSqliteNameKeys(const uint8_t* bytes, uint32_t length, OvString& name, std::vector<OvString>& parents);

// The (collection, name) pairs a query asks for when every one of its test
// specs is "dn equals a text" among the direct members of a collection;
// false for any other query, which scans.
bool ovSqliteNameLookups(const OvQuery& query, std::vector<std::pair<OvString, OvString>>& wanted);
