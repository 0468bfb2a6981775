// SPDX-License-Identifier: Apache-2.0
#include "protocol/encoding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>

namespace xfs4iot {

// Converts bytes to and from hex and Base64 text, the latter through OpenSSL, and wipes strings
// that held secrets.
std::string ToHex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// An odd last digit is dropped, and a pair that does not start as a number makes std::stoi throw.
std::string FromHex(const std::string &hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

bool DecodeBase64(const std::string &text, std::string &bytes) {
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Padding counts only in the last two places and only with nothing but '=' after it:
        // "QQ==" passes, "QQ=Q" does not.
        const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || padding)) return false;
    }
    std::string decoded(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                                       reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives length 3, less 2 padded, so one
    // byte remains.
    size_t padded = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padded;
    decoded.resize(static_cast<size_t>(length) - padded);
    bytes = std::move(decoded);
    return true;
}

std::string EncodeBase64(const std::string &bytes) {
    // The extra byte holds the NUL that EVP_EncodeBlock writes after the text; the resize below
    // drops it.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                       reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

void Wipe(std::string &secret) {
    // Must come before clear(), which sets the size to 0 and would leave nothing to overwrite.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace xfs4iot
