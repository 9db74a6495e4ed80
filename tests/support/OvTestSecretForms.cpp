/*
 * Renders a secret in the ways a log might show it and searches a text for each rendering.
 * ovSecretForms() passes all candidates through one filter that drops short and repeated ones;
 * ovFindSecret() builds the forms secret by secret and stops at the first hit.
 */
#include "OvTestSecretForms.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string hex(const std::vector<uint8_t>& bytes, bool padded, bool upper)
{
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        // Byte 0x0A becomes "0a" with padding and "a" without.
        std::snprintf(digits, sizeof digits, padded ? (upper ? "%02X" : "%02x") : (upper ? "%X" : "%x"), b);
        out += digits;
    }
    return out;
}

// The base64 characters that depend on the secret's bytes alone when it
// starts `lead` bytes (0 to 2) into a longer encoded value.
std::string base64At(const std::vector<uint8_t>& secret, size_t lead)
{
    std::vector<uint8_t> bytes(lead, 0);
    bytes.insert(bytes.end(), secret.begin(), secret.end());
    bytes.resize(bytes.size() + 3, 0);
    std::string out;
    const size_t firstBit = 8 * lead;
    const size_t endBit = 8 * (lead + secret.size());
    // Starts at the first 6-bit group that lies wholly inside the secret and stops before one that
    // runs past it. With lead 1 and a 3-byte secret, the bits run from 8 to 32, so the groups
    // start at 12, 18 and 24 and give three characters.
    for (size_t bit = (firstBit + 5) / 6 * 6; bit + 6 <= endBit; bit += 6) {
        unsigned v = 0;
        for (size_t k = 0; k < 6; ++k) {
            const size_t b = bit + k;
            v = (v << 1) | ((bytes[b / 8] >> (7 - b % 8)) & 1);
        }
        out += kBase64[v];
    }
    return out;
}

} // namespace

std::vector<std::string> ovSecretForms(const std::vector<uint8_t>& secret)
{
    std::vector<std::string> forms;
    auto add = [&forms](const std::string& form) {
        if (form.size() >= kMinFormLength && std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(form);
    };
    for (bool upper : {false, true}) {
        add(hex(secret, false, upper));
        add(hex(secret, true, upper));
    }
    // The brackets and prefix alone make 7 characters, so this form passes the minimum length for
    // a secret of any size.
    add("data=[" + hex(secret, false, false) + "]");
    for (size_t lead = 0; lead < 3; ++lead)
        add(base64At(secret, lead));
    add(std::string(secret.begin(), secret.end()));
    return forms;
}

std::vector<std::string> ovSecretForms(const std::string& secret)
{
    return ovSecretForms(std::vector<uint8_t>(secret.begin(), secret.end()));
}

std::string ovFindSecret(const std::string& text, const std::vector<std::vector<uint8_t>>& secrets)
{
    for (size_t i = 0; i < secrets.size(); ++i) {
        for (const std::string& form : ovSecretForms(secrets[i])) {
            const size_t at = text.find(form);
            if (at != std::string::npos) {
                // The excerpt starts up to 200 characters before the hit, clamped to the start of
                // the text.
                const size_t from = at < 200 ? 0 : at - 200;
                return "secret " + std::to_string(i) + " as \"" + form + "\" in: ..." + text.substr(from, 400) + "...";
            }
        }
    }
    return std::string();
}
