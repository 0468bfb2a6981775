// SPDX-License-Identifier: Apache-2.0
#include "base/secret_spans.h"

#include <algorithm>

namespace qx {

std::vector<SecretSpan> PlaceInFrame(SecretSpans spans, std::size_t fieldOffset, std::size_t fieldLength) {
    std::vector<SecretSpan> placed;
    for (SecretSpan span : spans) {
        if (span.offset >= fieldLength) continue;
        span.length = std::min(span.length, fieldLength - span.offset);
        span.offset += fieldOffset;
        placed.push_back(span);
    }
    return placed;
}

void MaskSecrets(char *text, std::size_t size, SecretSpans spans) {
    for (const SecretSpan &span : spans) {
        // What is kept counts from the ends of the span as it was named, even
        // where the text stops short of them (a reply cut short).
        const bool toEnd = span.length >= SecretSpan::kToEnd - span.offset;
        const std::size_t namedEnd = toEnd ? size : span.offset + span.length;
        const std::size_t from = span.offset + span.keepFirst;
        const std::size_t to = std::min(size, namedEnd > span.keepLast ? namedEnd - span.keepLast : 0);
        for (std::size_t i = from; i < to; ++i) text[i] = '*';
    }
}

std::string Masked(std::string_view text, SecretSpans spans) {
    std::string copy(text);
    MaskSecrets(copy.data(), copy.size(), spans);
    return copy;
}

std::string MaskedCardNumber(const char *number) {
    if (number == nullptr) return "(null)";
    const SecretSpan shown[] = {{.keepFirst = kCardNumberHead, .keepLast = kCardNumberTail}};
    return Masked(number, shown);
}

}  // namespace qx
