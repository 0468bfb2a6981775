// SPDX-License-Identifier: Apache-2.0
// Request frames, reply parsing, status translation and the hex helpers.
#include <gtest/gtest.h>

#include <string>

#include "QX_EPP_API.h"
#include "base/hex.h"
#include "link/exchange.h"
#include "support/reply_parsing.h"
#include "wire/status_codes.h"

namespace {

std::string Framed(const std::string &inner) { return "\x02" + inner + "\x03"; }

TEST(RequestFrame, GoldenFrames) {
    EXPECT_EQ(qx::BuildFrame(0x30, 0, "").view(), Framed("013031"));
    // LL 03, CC 46, payload 01 02, KK = 03 ^ 46 ^ 01 ^ 02 = 46.
    EXPECT_EQ(qx::BuildFrame(0x46, 2, "0102").view(), Framed("0346010246"));
    // A payload length of 0 sends no payload, whatever the text holds.
    EXPECT_EQ(qx::BuildFrame(0x30, 0, "ABCD").view(), Framed("013031"));
    // An odd last digit is not sent: the caller passes half the digits, rounded down.
    EXPECT_EQ(qx::BuildFrame(0x46, 1, "010").view(), Framed("02460145"));
}

TEST(StatusTranslation, Table) {
    const struct {
        const char *status;
        short result;
    } cases[] = {
        {"04", QX_EPP_OK},          {"15", QX_EPP_E_BAD_ARGUMENT}, {"80", QX_EPP_E_NO_REPLY},
        {"A4", QX_EPP_E_STATUS_A4}, {"B5", QX_EPP_E_STATUS_B5},    {"C4", QX_EPP_E_STATUS_C4},
        {"D5", QX_EPP_E_STATUS_D5}, {"E0", QX_EPP_E_STATUS_E0},    {"F0", QX_EPP_E_STATUS_F0},
        {"F3", QX_EPP_E_STATUS_F3}, {"F7", QX_EPP_E_STATUS_F7},    {"F8", QX_EPP_E_STATUS_F7},
        {"99", QX_EPP_E_STATUS_F7}, {"a4", QX_EPP_E_STATUS_F7},    {"", QX_EPP_E_STATUS_F7},
        {"0", QX_EPP_E_STATUS_F7},
    };
    for (const auto &c : cases) EXPECT_EQ(qx::StatusResult(c.status), c.result) << c.status;
}

// Every code a call can return keeps the number programs written before the
// names compare with, and has its own words; anything else is named unknown.
TEST(ResultText, EveryCodeACallCanReturn) {
    const struct {
        short code;
        short number;
    } codes[] = {
        {QX_EPP_OK, 0},
        {QX_EPP_E_BAD_ARGUMENT, -1},
        {QX_EPP_E_OPEN_FAILED, -2},
        {QX_EPP_E_CLOSE_FAILED, -3},
        {QX_EPP_E_SAM_NO_CHALLENGE, -4},
        {QX_EPP_E_SAM_REFUSED, -5},
        {QX_EPP_E_NOT_HEX, -6},
        {QX_EPP_E_NOT_SENT, -7},
        {QX_EPP_E_NO_REPLY, -8},
        {QX_EPP_E_PIN_SETTINGS_REFUSED, -9},
        {QX_EPP_E_REENTERED, -10},
        {QX_EPP_E_STATUS_A4, 3},
        {QX_EPP_E_STATUS_B5, 4},
        {QX_EPP_E_STATUS_C4, 5},
        {QX_EPP_E_STATUS_D5, 6},
        {QX_EPP_E_STATUS_E0, 7},
        {QX_EPP_E_NO_START_BYTE, 15},
        {QX_EPP_E_NO_VERSION_INFO, 16},
        {QX_EPP_E_STATUS_F0, 80},
        {QX_EPP_E_STATUS_F1, 81},
        {QX_EPP_E_STATUS_F2, 82},
        {QX_EPP_E_STATUS_F3, 83},
        {QX_EPP_E_STATUS_F4, 84},
        {QX_EPP_E_STATUS_F5, 85},
        {QX_EPP_E_STATUS_F6, 86},
        {QX_EPP_E_STATUS_F7, 87},
        {QX_EPP_OK_KEY_BLOCKED, 100},
        {QX_EPP_OK_KEY_ENABLED, 200},
    };
    const std::string unknown = QX_EPP_ResultText(1);
    for (const auto &c : codes) {
        EXPECT_EQ(c.code, c.number);
        const char *text = QX_EPP_ResultText(c.code);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(text, unknown) << c.number;
    }
    for (const short code : {-11, 2, 8, 88, 99, 32767, -32768}) EXPECT_EQ(QX_EPP_ResultText(code), unknown) << code;
}

TEST(ReplyParsing, ResultsAndData) {
    const struct {
        std::string bytes;
        short result;
        std::string data;
    } cases[] = {
        {"\x02" "0104" "05", QX_EPP_OK, ""},                    // LL 01: status only
        {"\x02" "0004" "04", QX_EPP_OK, ""},                    // LL 00 is complete after its checksum
        {"\x02" "030412AB" "00", QX_EPP_OK, "12AB"},
        {"\x02" "030412ab" "00", QX_EPP_OK, "12ab"},            // either case is read
        {"xyz\x02" "020499" "00", QX_EPP_OK, "99"},             // garbage before the start byte
        {"\x02" "0115" "14", QX_EPP_E_BAD_ARGUMENT, ""},
        {"\x02" "0180" "81", QX_EPP_E_NO_REPLY, ""},
        {"\x02" "01F3" "F2", QX_EPP_E_STATUS_F3, ""},
        {"\x02" "0199" "98", QX_EPP_E_STATUS_F7, ""},
        {"no start byte", QX_EPP_E_NO_START_BYTE, ""},
        {"\x02" "0504" "12", QX_EPP_E_NO_REPLY, ""},            // a body cut short is no reply
        {"\x02" "0515" "12", QX_EPP_E_NO_REPLY, ""},            // whatever its status
        {"\x02" "0204" "12" "0", QX_EPP_E_NO_REPLY, ""},        // a checksum character short
        {"\x02" "03" "04" "1Z34" "00", QX_EPP_E_NO_REPLY, ""},  // non-hex data is not a reply
        {"\x02" "0", QX_EPP_E_STATUS_F7, ""},                   // no status at all
    };
    for (const auto &c : cases) {
        const qx::ParsedReply parsed = qxtest::ParseReply(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(parsed.result, c.result) << c.bytes;
        EXPECT_EQ(parsed.data, c.data) << c.bytes;
    }
}

TEST(ReplyParsing, LongestReplyIsCopiedWhole) {
    const std::string data(508, 'A');
    const std::string reply = "\x02" "FF04" + data + "00";
    const qx::ParsedReply parsed = qxtest::ParseReply(reply.data(), static_cast<int>(reply.size()));
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.data, data);
}

TEST(HexHelpers, IsHexText) {
    EXPECT_EQ(qx::IsHexText(""), 0);
    EXPECT_EQ(qx::IsHexText("0123456789ABCDEF"), 0);
    EXPECT_EQ(qx::IsHexText("0a"), QX_EPP_E_NOT_HEX);
    EXPECT_EQ(qx::IsHexText("G"), QX_EPP_E_NOT_HEX);
    EXPECT_EQ(qx::IsHexText(" 1"), QX_EPP_E_NOT_HEX);
    EXPECT_EQ(qx::IsHexText(nullptr), QX_EPP_E_NOT_HEX);
}

TEST(HexHelpers, Conversions) {
    std::uint8_t bytes[8] = {};
    qx::HexToBytes("ABC", 3, bytes);  // an odd width gains an F
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0xCF);
    EXPECT_EQ(bytes[2], 0x00);
    qx::HexToBytes("1234", 4, bytes);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x00);

    const std::uint8_t raw[] = {0x00, 0x7F, 0xA5, 0xFF};
    EXPECT_EQ(qx::BytesToHex(raw, 4), "007FA5FF");
    EXPECT_EQ(qx::BytesToHex(raw, 0), "");
    EXPECT_EQ(qx::BytesToHex(raw, -3), "");

    EXPECT_EQ(qx::FrameChecksum("03460102", 4), 0x46);
    EXPECT_EQ(qx::FrameChecksum("0346", 0), 0);
    EXPECT_EQ(qx::FrameChecksum("03", 5), 0x03);  // never reads past the text
    EXPECT_EQ(qx::XorBytes(raw, 4), 0x00 ^ 0x7F ^ 0xA5 ^ 0xFF);
    EXPECT_EQ(qx::XorBytes(raw, 0), 0);

    // An empty view may carry no data pointer (found by fuzzing, under UBSan).
    char out[9] = "XXXXXXXX";
    qx::CopyOut(out, sizeof out, std::string_view{});
    EXPECT_STREQ(out, "");
    qx::CopyOut(out, sizeof out, "0123456789ABCDEF");
    EXPECT_STREQ(out, "01234567");
}

}  // namespace
