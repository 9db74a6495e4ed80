// The forms in which a log line could carry a secret's bytes, for tests that
// check that no log ever shows one: hex as the binary value dump writes it
// (each byte without zero padding) and with padding, in both cases, base64 at
// each of the three byte alignments it can take inside a longer value, and
// the raw bytes. Forms shorter than kMinFormLength characters would match
// unrelated text by chance and are left out, except the bracketed dump form
// of a short value ("data=[...]"), which cannot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kMinFormLength = 6;

std::vector<std::string> ovSecretForms(const std::vector<uint8_t>& secret);
std::vector<std::string> ovSecretForms(const std::string& secret);

// The first form of any of the secrets that text holds (with a note of which
// secret), or an empty text.
std::string ovFindSecret(const std::string& text, const std::vector<std::vector<uint8_t>>& secrets);
