// SPDX-License-Identifier: Apache-2.0
// Secrets in frames, named by the command that sends them: which characters
// of a request or a reply hold one, and how the wire trace and the call log
// show them. The trace knows nothing of commands; it masks what it is given.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// Characters that hold a secret. Each is shown as '*', but for the first
// `keepFirst` and the last `keepLast` of them: a key is masked whole, a card
// number may keep its first six and last four digits.
struct SecretSpan {
    static constexpr std::size_t kToEnd = std::numeric_limits<std::size_t>::max();
    std::size_t offset = 0;
    std::size_t length = kToEnd;  // kToEnd: up to the end of the text or field
    std::size_t keepFirst = 0;
    std::size_t keepLast = 0;
};
using SecretSpans = std::span<const SecretSpan>;

// The secrets of one command exchange: spans of the request's payload text
// and of the reply's data text.
struct ExchangeSecrets {
    SecretSpans request = {};
    SecretSpans reply = {};
};

// Spans of a field that starts at `fieldOffset` of a frame and is
// `fieldLength` characters long, as spans of the whole frame: cut to the
// field, kToEnd made the field's end.
std::vector<SecretSpan> PlaceInFrame(SecretSpans spans, std::size_t fieldOffset, std::size_t fieldLength);

// A card number shows no more than its first six and last four digits.
inline constexpr int kCardNumberHead = 6;
inline constexpr int kCardNumberTail = 4;
// A card number as the call log shows it ("622202*********0123"); "(null)" for none.
std::string MaskedCardNumber(const char *number);

// Writes '*' over the secret characters of the `size` characters at `text`;
// spans reaching past them are cut.
void MaskSecrets(char *text, std::size_t size, SecretSpans spans);
// A copy of `text` with its secrets masked.
std::string Masked(std::string_view text, SecretSpans spans);

}  // namespace qx
