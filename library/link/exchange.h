// One command exchange with the pad, and the result codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/reply_frame.h"
#include "link/result_codes.h"
#include "link/secret_spans.h"
#include "link/secret_text.h"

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
// The same for received bytes, which may hold garbage before the frame.
ParsedReply ParseReply(const char *bytes, int count);

// Frames and sends one command, waits up to `seconds` for the reply and
// translates its status. `reply` gets the reply data (empty on failure).
// A payload over 251 bytes, a negative length or a payload text shorter
// than the length says is refused with -1 before anything is sent.
// A command that carries a secret names it in `secrets`, as spans of the
// payload text and of the reply data: the wire trace masks them, and a
// reply that holds one is wiped from the port's buffer once it is read (the
// caller takes it into a SecretText). After the port was closed from inside
// a wait of the running call, nothing is sent and the result is -8.
short ExchangeCommand(std::uint8_t code, int payloadBytes, std::string_view payload, std::string &reply, int seconds,
                      const ExchangeSecrets &secrets = {});
short ExchangeCommand(std::uint8_t code, int payloadBytes, std::string_view payload, SecretText &reply, int seconds,
                      const ExchangeSecrets &secrets = {});

// Sends a binary frame (start byte 0x07, body, XOR of the body) and
// evaluates the status of the reply frame within 2 s. `secrets` are spans of
// the frame's bytes that the wire trace masks.
short ExchangeBinaryFrame(const std::uint8_t *frame, int length, SecretSpans secrets = {});

}  // namespace qx
