// Small functions on wide text shared by the framework and the file code:
// prefix tests and comparisons with and without case, trimming, lower-casing,
// UTF-8 decoding and character replacement. Case folding follows the process
// locale, except compareStrings, which upper-cases by the system's locale.
#pragma once

#include <string>

#include "OvString.h"

// True when text is at least as long as prefix and begins with it.
bool startsWith(const OvString& prefix, const OvString& text, bool caseSensitive = true);

// Compares text with the first count units of other (fewer when other is
// shorter), unit by unit: 0 when equal, negative or positive otherwise.
int comparePrefix(size_t count, const OvString& text, const OvString& other);

// Compares at most count units of text from position with other, ignoring
// case as the C library's wide case-insensitive comparison does (both sides
// lower-cased); the end of either text compares below any character.
int compareNoCase(const OvString& text, size_t position, size_t count, const OvString& other);

// 0 when equal. Case-sensitive: plain lexicographic order by unit; otherwise
// both upper-cased by the system's default locale first. The sign orders
// first against second (-1, 0 or 1).
int compareStrings(const OvString& first, const OvString& second, bool caseSensitive);

// Removes leading and trailing blanks, line feeds, tabs and carriage returns
// in place; returns text.
OvString& trimWhitespace(OvString& text);

// Lower-cases each unit by the process locale.
void toLowerInPlace(OvString& text);

// The wire codec's decoding of UTF-8 text; decoding stops at an invalid
// sequence.
OvString utf8StringToWide(const std::string& text);
OvString utf8StringToWide(const char* text);

// Replaces every occurrence of from by to.
void replaceChar(OvString& text, wchar_t from, wchar_t to);
