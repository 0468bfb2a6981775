// SPDX-License-Identifier: Apache-2.0
#include "qxsim/protocol.h"

#include "qxsim/hex.h"

#include "wire/command_codes.h"

namespace qxsim {
namespace {

// Cuts the host's byte stream into commands and builds frames for both directions. The decoder is
// fed in pieces of any size and keeps its place between calls: it hunts for a start byte, then
// collects either a text frame of hex pairs or a binary frame of raw bytes. Both end in an XOR
// check, and each finished or broken frame becomes an event appended to the caller's list. The
// decoder validates hex digits as they arrive, so pairs can be read later without another test, as
// long as both positions exist.
std::uint8_t PairAt(const std::vector<std::uint8_t> &text, std::size_t at) {
    return static_cast<std::uint8_t>(hex::PairValue(text[at], text[at + 1]));
}

}  // namespace

void FrameDecoder::feed(const std::uint8_t *data, std::size_t count, std::vector<HostEvent> &events) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = data[i];
        switch (state_) {
        case State::Hunt:
            // Anything before a start byte is line noise.
            if (byte == kStartByte) startText();
            else if (byte == qx::command::kBinaryFrameStart) {
                state_ = State::Binary;
                body_.clear();
                bodyNeeded_ = 0;
            }
            break;
        case State::Text: textByte(byte, events); break;
        case State::Binary: binaryByte(byte, events); break;
        }
    }
}

// Only the two length characters are awaited at first; the real total is set once they are in.
void FrameDecoder::startText() {
    state_ = State::Text;
    text_.clear();
    textNeeded_ = 2;
}

void FrameDecoder::textByte(std::uint8_t byte, std::vector<HostEvent> &events) {
    // A start byte inside a text frame means the host gave up on the frame and began anew.
    if (byte == kStartByte) return startText();
    if (text_.size() == textNeeded_) {
        // All characters are in; this must be the end byte.
        state_ = State::Hunt;
        if (byte == kEndByte) finishText(events);
        else events.push_back({HostEvent::Kind::BadFrame, {}});
        return;
    }
    if (hex::DigitValue(byte) < 0) {
        state_ = State::Hunt;
        events.push_back({HostEvent::Kind::BadFrame, {}});
        return;
    }
    text_.push_back(byte);
    // The total must be raised as soon as the length is complete, or the next character would be
    // taken for the end byte.
    if (text_.size() == 2) {
        const std::uint8_t length = PairAt(text_, 0);
        // The length counts the command code, so zero cannot describe a valid frame.
        if (length == 0) {
            state_ = State::Hunt;
            events.push_back({HostEvent::Kind::BadFrame, {}});
            return;
        }
        // With length 3 this is 10 characters: 2 for the length, 6 for the code and two payload
        // bytes, 2 for the check.
        textNeeded_ = 2 + 2 * length + 2;  // LL, CC and payload, KK
    }
}

// The XOR covers the length, code and payload but not the start byte. For length 02, code 41 and
// payload 10 the check must be 53.
void FrameDecoder::finishText(std::vector<HostEvent> &events) {
    const std::size_t bytes = text_.size() / 2;  // LL, CC, payload, KK
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes; ++i) sum ^= PairAt(text_, 2 * i);
    if (sum != PairAt(text_, 2 * (bytes - 1))) {
        events.push_back({HostEvent::Kind::BadFrame, {}});
        return;
    }
    HostEvent event;
    event.command.kind = Command::Kind::Request;
    event.command.code = PairAt(text_, 2);
    for (std::size_t i = 2; i + 1 < bytes; ++i) event.command.payload.push_back(PairAt(text_, 2 * i));
    events.push_back(std::move(event));
}

// The first body byte is the command code and decides how many body bytes follow, itself included.
// Start and end byte values have no special meaning here, since the body is raw.
void FrameDecoder::binaryByte(std::uint8_t byte, std::vector<HostEvent> &events) {
    if (body_.empty()) {
        bodyNeeded_ = qx::command::BinaryBodyLength(byte);
        // Without a known length the end of the frame cannot be found, so the decoder reports the
        // code at once and hunts again from the next byte.
        if (bodyNeeded_ == 0) {
            state_ = State::Hunt;
            HostEvent event{HostEvent::Kind::UnknownBinary, {}};
            event.command.kind = Command::Kind::Binary;
            event.command.code = byte;
            events.push_back(std::move(event));
            return;
        }
    }
    if (body_.size() < bodyNeeded_) {
        body_.push_back(byte);
        return;
    }
    // This byte is the XOR of the body.
    state_ = State::Hunt;
    std::uint8_t sum = 0;
    for (auto b : body_) sum ^= b;
    if (sum != byte) {
        events.push_back({HostEvent::Kind::BadFrame, {}});
        return;
    }
    HostEvent event;
    event.command.kind = Command::Kind::Binary;
    event.command.code = body_[0];
    // The code is left out of the payload, as it is for text requests.
    event.command.payload.assign(body_.begin() + 1, body_.end());
    events.push_back(std::move(event));
}

Bytes EncodeReply(const Reply &reply) {
    // The length byte counts the status too, so 254 data bytes give 255, the most it can hold;
    // anything beyond is cut off.
    const std::size_t dataBytes = std::min<std::size_t>(reply.data.size(), 254);
    const auto length = static_cast<std::uint8_t>(dataBytes + 1);
    Bytes out{kStartByte};
    hex::Append(out, length);
    hex::Append(out, reply.status);
    // The sum runs over byte values, not their hex characters. Status 00 without data gives length
    // 01 and check 01, eight bytes in all.
    std::uint8_t sum = length ^ reply.status;
    for (std::size_t i = 0; i < dataBytes; ++i) {
        hex::Append(out, reply.data[i]);
        sum ^= reply.data[i];
    }
    hex::Append(out, sum);
    out.push_back(kEndByte);
    return out;
}

Bytes EncodeRequest(std::uint8_t code, const Bytes &payload) {
    const auto length = static_cast<std::uint8_t>(payload.size() + 1);
    Bytes out{kStartByte};
    hex::Append(out, length);
    hex::Append(out, code);
    std::uint8_t sum = length ^ code;
    for (auto b : payload) {
        hex::Append(out, b);
        sum ^= b;
    }
    hex::Append(out, sum);
    out.push_back(kEndByte);
    return out;
}

// The body begins with the command code and goes out raw, followed by its XOR: 12 34 is closed by
// 26. No length is sent, so the body must have the size the decoder expects for its code.
Bytes EncodeBinaryFrame(const Bytes &body) {
    Bytes out{qx::command::kBinaryFrameStart};
    std::uint8_t sum = 0;
    for (auto b : body) {
        out.push_back(b);
        sum ^= b;
    }
    out.push_back(sum);
    return out;
}

}  // namespace qxsim
