// SPDX-License-Identifier: Apache-2.0
// The pad's side of the line: host bytes into commands, replies into bytes.
//
// Request frame: 0x02, LL, CC, payload, KK, 0x03 - LL, CC, KK and the payload as
// upper- or lower-case hex characters, LL = payload bytes + 1, KK = XOR of LL, CC
// and the payload bytes. Binary frame: 0x07, body, XOR of the body; the body's
// length follows from its first byte (0x1C: 29 bytes, 0x0C: 13 bytes).
// Reply: 0x02, LL, SS, data, KK as hex characters, then the end byte 0x03.
#pragma once

#include "qxsim/pad_types.h"

#include <cstddef>
#include <vector>

namespace qxsim {

constexpr std::uint8_t kStartByte = 0x02;
constexpr std::uint8_t kEndByte = 0x03;

// What the decoder found in the bytes it was fed.
struct HostEvent {
    enum class Kind {
        Command,   // a whole, sound frame
        BadFrame,  // a frame that ended wrong (checksum, a stray character, no end byte)
        UnknownBinary,  // a binary frame whose command byte the pad does not know
    };
    Kind kind = Kind::Command;
    Command command;
};

class FrameDecoder {
public:
    void feed(const std::uint8_t *data, std::size_t count, std::vector<HostEvent> &events);
    // Drops a frame the host stopped sending half-way.
    void dropPartialFrame() { state_ = State::Hunt; }
    bool midFrame() const { return state_ != State::Hunt; }

private:
    enum class State { Hunt, Text, Binary };
    void startText();
    void textByte(std::uint8_t byte, std::vector<HostEvent> &events);
    void binaryByte(std::uint8_t byte, std::vector<HostEvent> &events);
    void finishText(std::vector<HostEvent> &events);

    State state_ = State::Hunt;
    std::vector<std::uint8_t> text_;  // hex characters after the start byte
    std::size_t textNeeded_ = 0;      // characters up to and including KK, known once LL is in
    std::vector<std::uint8_t> body_;
    std::size_t bodyNeeded_ = 0;
};

// The reply frame, end byte included. Data beyond 254 bytes is cut: LL is one byte.
Bytes EncodeReply(const Reply &reply);
// The host's request frame and binary frame, for tests and tools.
Bytes EncodeRequest(std::uint8_t code, const Bytes &payload);
Bytes EncodeBinaryFrame(const Bytes &body);

}  // namespace qxsim
