// SPDX-License-Identifier: Apache-2.0
// One command exchange with the pad: the frame out, the reply in, its status
// as one of the result codes (which come with this header).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result_codes.h"
#include "base/secret_spans.h"
#include "base/secret_text.h"
#include "link/reply_frame.h"

namespace qx {

constexpr int kMaxPayloadBytes = 251;
constexpr int kMaxReplyChars = 508;

// The request frame for command `code` with `payloadBytes` bytes taken from
// the hex text `payload`: start byte, LL, CC, payload, KK, end byte. The
// payload may carry a key, so the frame lives in wiping memory.
SecretText BuildFrame(std::uint8_t code, int payloadBytes, std::string_view payload);

// What a reply frame means: the code and the reply data, a view into the
// frame's bytes.
struct ParsedReply {
    short result;
    std::string_view data;
};
// A frame that stops short of the length it announces is no reply (-8).
ParsedReply InterpretReply(const ReplyFrame &frame);

// The data a command's reply must carry, in characters. A reply of another
// shape cannot be this command's: a late reply to an earlier command, or a
// reply cut short and completed by key reports. It is no reply (-8).
struct ReplyShape {
    std::size_t minChars = 0;
    std::size_t maxChars = kMaxReplyChars;
    // Also fits: no data at all (a check value the pad may or may not send).
    bool orNone = false;

    static constexpr ReplyShape Any() { return {}; }
    static constexpr ReplyShape None() { return {0, 0}; }
    static constexpr ReplyShape Exactly(std::size_t chars) { return {chars, chars}; }
    static constexpr ReplyShape AtLeast(std::size_t chars) { return {chars, kMaxReplyChars}; }
    bool fits(std::size_t chars) const { return (orNone && chars == 0) || (chars >= minChars && chars <= maxChars); }
};

// Frames and sends one command, waits up to `seconds` for the reply and
// translates its status. `reply` gets the reply data (empty on failure).
// Reply data outside `shape` makes the result -8.
// The pad's checksum of the reply is not checked unless the setting
// [QX_EPP] CheckReplySum is 1; a mismatch is reported (wire trace and
// QX_EPP_LastErrorText) either way, and with the setting it makes the result -8.
// A payload over 251 bytes, a negative length or a payload text shorter
// than the length says is refused with -1 before anything is sent.
// A command that carries a secret names it in `secrets`, as spans of the
// payload text and of the reply data: the wire trace masks them, and a
// reply that holds one is wiped from the port's buffer once it is read (the
// caller takes it into a SecretText). After the port was closed from inside
// a wait of the running call, nothing is sent and the result is -8.
short ExchangeCommand(std::uint8_t code, int payloadBytes, std::string_view payload, std::string &reply, int seconds,
                      const ReplyShape &shape = ReplyShape::Any(), const ExchangeSecrets &secrets = {});
short ExchangeCommand(std::uint8_t code, int payloadBytes, std::string_view payload, SecretText &reply, int seconds,
                      const ReplyShape &shape = ReplyShape::Any(), const ExchangeSecrets &secrets = {});

// Sends a binary frame (start byte 0x07, body, XOR of the body) and
// evaluates the status of the reply frame within 2 s; the reply carries no
// data, and its checksum is treated as ExchangeCommand treats it. `secrets` are spans of
// the frame's bytes that the wire trace masks.
short ExchangeBinaryFrame(const std::uint8_t *frame, int length, SecretSpans secrets = {});

}  // namespace qx
