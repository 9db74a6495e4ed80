// Keeps what one computer says about itself on that computer: the fields a
// record's object type declares local (its row of the local-field table and
// its ancestors' rows) are removed from a record that came from, or goes to,
// a peer. This process's own registry decides which type a record is, looked
// up by the record's type name; the flags the sender gave the fields do not
// count. Called by the thread that holds the record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class OvRecord;

// One row per record type whose exchange writes fields as this computer's
// own (where its content lies on this disk, what it has cached, which
// workspace is this computer's): the fields the type itself adds, its
// ancestors' rows adding theirs. A dotted name names a field of a
// sub-record, "*" every field of its level ("global_map.*.storage_key": that
// field of every version). The one place such fields are declared; the
// tests hold every type's exchange to it.
struct OvLocalFieldRow {
    const wchar_t* type;
    std::vector<std::string> fields;
};

// The whole table, built once.
const std::vector<OvLocalFieldRow>& ovLocalFieldTable();
// The fields of the type's own row; empty when it has none.
const std::vector<std::string>& ovLocalFieldsOfType(const std::wstring& typeName);

// Removes every declared local field of the record (sub-record fields by
// their dotted names); the number removed.
size_t ovDropLocalFields(OvRecord& record);
