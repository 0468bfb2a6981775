// SPDX-License-Identifier: Apache-2.0
// The software DES and hex conversion exports. They never touch the pad and
// write no log line.
#include <cstring>
#include <string>
#include <string_view>

#include "QX_EPP_API.h"
#include "commands/arg16.h"
#include "des/des_engine.h"

namespace {

// The text up to its NUL, but never more than `limit` characters: longer
// text is not needed to decide anything, so it is not read.
std::string_view BoundedText(const char *text, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && text[length] != '\0') ++length;
    return {text, length};
}

// 49 characters are enough to tell a supported length (16, 32, 48) from the rest.
constexpr std::size_t kLongestDesText = 49;

short DesOrUndes(const char *data, const char *key, char *result, bool encrypt) {
    if (data == nullptr || key == nullptr || result == nullptr) return 0;
    const std::string text =
        qx::DesEcbHex(BoundedText(data, kLongestDesText), BoundedText(key, kLongestDesText), encrypt);
    if (text.empty()) return 0;  // unsupported lengths leave the result as it was
    std::memcpy(result, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_Des(const char *data, const char *key, char *result) {
    return DesOrUndes(data, key, result, true);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_Undes(const char *data, const char *key, char *result) {
    return DesOrUndes(data, key, result, false);
}

QX_EPP_EXPORT void QX_EPP_CALL QX_EPP_DllCompressAsc(const char *hex, unsigned char *bytes, int count) {
    const int digits = qx::Arg16(count);
    if (hex == nullptr || digits < 0) return;
    const int n = (digits + 1) / 2;
    if (n > qx::DesEngine::kMaxBytes) return;
    qx::DesEngine::CompressAsc(bytes, BoundedText(hex, 2 * static_cast<std::size_t>(n)), n);
}

QX_EPP_EXPORT void QX_EPP_CALL QX_EPP_DllSplitBcd(const unsigned char *bytes, char *hex, int count) {
    qx::DesEngine::SplitBcd(hex, bytes, qx::Arg16(count));
}

}  // extern "C"
