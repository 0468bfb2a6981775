// SPDX-License-Identifier: Apache-2.0
// The pad's side of the frames: golden request and reply frames, and a decoder
// that survives whatever the host sends.
#include "qxsim/protocol.h"
#include "sim_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace simtest;
using qxsim::FrameDecoder;
using qxsim::HostEvent;
using Kind = qxsim::HostEvent::Kind;

namespace {

// Adds only the start and end bytes. The caller writes length, data and checksum as hex text, so a
// wrong checksum passes through unchanged.
Bytes Framed(const std::string &inner) {
    const std::string frame = "\x02" + inner + "\x03";
    return Bytes(frame.begin(), frame.end());
}

// A literal reaches this as a C string and would be cut at a zero byte, so the cases must not
// contain one.
Bytes Raw(const std::string &bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Returns the events of this call alone, while a half-read frame stays in the decoder for the next
// call.
std::vector<HostEvent> Decode(FrameDecoder &decoder, const Bytes &bytes) {
    std::vector<HostEvent> events;
    decoder.feed(bytes.data(), bytes.size(), events);
    return events;
}

TEST(Frames, GoldenRequestsDecodeToTheirCommands) {
    struct Case { const char *inner; std::uint8_t code; const char *payload; };
    // The length counts the command code and its data, and the last byte is the XOR of everything
    // before it. For "0346010246" that is 03 ^ 46 ^ 01 ^ 02 = 46.
    const Case cases[] = {
        {"013031", 0x30, ""},                        // version: 02 '013031' 03
        {"0346010246", 0x46, "0102"},                // DES parameter 1, 2
        {"0231380b", 0x31, "38"},                    // lower-case digits are read as well
        {"06480084000008C2", 0x48, "0084000008"},    // GET CHALLENGE through the pad
    };
    // One decoder serves all the cases, so each frame must also leave it ready for the next.
    FrameDecoder decoder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inner);
        auto events = Decode(decoder, Framed(c.inner));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Kind::Command);
        EXPECT_EQ(events[0].command.code, c.code);
        EXPECT_EQ(ToHex(events[0].command.payload), c.payload);
    }
    EXPECT_EQ(qxsim::EncodeRequest(0x46, {0x01, 0x02}), Framed("0346010246"));
}

// The checksum is the same XOR as in requests: 02 ^ 04 ^ B1 = B7. In the cut reply the length
// reaches its limit of 255, one code byte plus 254 data bytes, and 516 characters come out in all.
TEST(Frames, GoldenRepliesEndWithTheEndByte) {
    EXPECT_EQ(qxsim::EncodeReply({0x04, {}}), Framed("010405"));
    EXPECT_EQ(qxsim::EncodeReply({0x15, {}}), Framed("011514"));
    EXPECT_EQ(qxsim::EncodeReply({0x04, {0xB1}}), Framed("0204B1B7"));
    // LL is one byte: data past 254 bytes cannot be framed and is cut.
    EXPECT_EQ(qxsim::EncodeReply({0x04, Bytes(300, 0)}).size(), 1 + 2 + 2 + 2 * 254 + 2 + 1u);
}

TEST(Frames, BinaryFramesTakeTheirLengthFromTheCommandByte) {
    Bytes keyCodes{0x1C, 0x51, 0x58, 0x4B, 0x43};
    // The values 0 to 23 include 0x02 and 0x03, so a decoder that looked for start or end bytes
    // inside a binary body would fail here.
    for (int i = 0; i < 24; ++i) keyCodes.push_back(static_cast<std::uint8_t>(i));  // codes 00.. included
    const Bytes serial = FromHex("0C 51584E 00 3132333435363738");
    FrameDecoder decoder;
    for (const Bytes &body : {keyCodes, serial}) {
        const Bytes frame = qxsim::EncodeBinaryFrame(body);
        ASSERT_EQ(frame.size(), body.size() + 2);
        auto events = Decode(decoder, frame);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].command.kind, qxsim::Command::Kind::Binary);
        EXPECT_EQ(events[0].command.code, body[0]);
        EXPECT_EQ(events[0].command.payload, Bytes(body.begin() + 1, body.end()));
    }
    Bytes bad = qxsim::EncodeBinaryFrame(serial);
    // One flipped bit in the last byte must be enough to reject the frame.
    bad.back() ^= 1;
    EXPECT_EQ(Decode(decoder, bad).at(0).kind, Kind::BadFrame);
    // Two bytes suffice for this report: with no known length for the code, there is nothing
    // further to wait for.
    EXPECT_EQ(Decode(decoder, {0x07, 0x1D}).at(0).kind, Kind::UnknownBinary);
}

TEST(Frames, DamagedFramesAreReportedAndTheDecoderRecovers) {
    struct Case { const char *what; Bytes bytes; std::vector<Kind> events; };
    // The literals are split after \x02 and \x03 because a hex escape takes in every hex digit
    // that follows. The torn frame yields no event of its own; the second start byte simply begins
    // again.
    const Case cases[] = {
        {"bad checksum", Framed("013032"), {Kind::BadFrame}},
        {"no end byte", Raw("\x02" "013031\x04"), {Kind::BadFrame}},
        {"stray character", Framed("01303G"), {Kind::BadFrame}},
        {"length zero", Framed("00"), {Kind::BadFrame, }},
        {"noise before the start byte", Raw("\xFF\x03" "A\x07\x1D" "\x02" "013031\x03"),
         {Kind::UnknownBinary, Kind::Command}},
        {"a torn frame then a whole one", Raw("\x02" "034" "\x02" "013031\x03"), {Kind::Command}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FrameDecoder decoder;
        auto events = Decode(decoder, c.bytes);
        std::vector<Kind> kinds;
        for (const auto &e : events) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.events);
        // Whatever came before, the next whole frame is understood.
        decoder.dropPartialFrame();
        auto next = Decode(decoder, Framed("013031"));
        ASSERT_FALSE(next.empty());
        // Only the last event counts here, as earlier ones may still belong to the damage.
        EXPECT_EQ(next.back().kind, Kind::Command);
    }
}

TEST(Frames, RandomFloodNeverBreaksTheDecoder) {
    // The fixed seed gives the same flood on every run, so a failure can be repeated.
    std::mt19937 random(2024);
    FrameDecoder decoder;
    Bytes flood(200000);
    for (auto &b : flood) b = static_cast<std::uint8_t>(random());
    std::vector<HostEvent> events;
    decoder.feed(flood.data(), flood.size(), events);
    decoder.dropPartialFrame();  // as the line's quiet time does
    auto next = Decode(decoder, Framed("013031"));
    // Exactly one event shows that nothing of the flood is left to swallow or precede this frame.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].command.code, 0x30);
}

}  // namespace
