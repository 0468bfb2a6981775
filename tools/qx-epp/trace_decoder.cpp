// SPDX-License-Identifier: Apache-2.0
#include "trace_decoder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "QX_EPP_API.h"
#include "wire/apdu_codes.h"
#include "wire/command_codes.h"
#include "wire/des_param_codes.h"
#include "wire/status_codes.h"

namespace qxtool {
namespace {

namespace cmd = qx::command;

// Text frames put hex characters between these two bytes, while a binary frame starts with
// kBinaryStart and carries raw bytes.
constexpr unsigned char kStart = 0x02;
constexpr unsigned char kEnd = 0x03;
constexpr unsigned char kBinaryStart = cmd::kBinaryFrameStart;

// Returns -1 for anything that is no hex digit, '*' included, so a masked digit comes out as
// unreadable and not as a number.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte two hex digits stand for, or nothing.
std::optional<int> HexByte(std::string_view text, std::size_t at) {
    // Lets callers ask for a position at or past the end: a missing or half pair gives nothing,
    // never a read outside the text.
    if (at + 2 > text.size()) return std::nullopt;
    const int high = HexValue(text[at]), low = HexValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    return high * 16 + low;
}

// A record line begins "HH:MM:SS:mmm  " and then "Send[ASC]=", "Recv[BCD]="...
// Read by hand, not by a regular expression: a line may be of any length.
constexpr std::size_t kStampLength = 12;
// Twelve characters of stamp plus two blanks, so the record head or the sentence starts at index
// 14.
constexpr std::size_t kStampedPrefix = kStampLength + 2;
constexpr std::size_t kRecordHeadLength = 10;  // "Send[ASC]="

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The time stamp that begins the line (with its two blanks after it), or empty.
std::string_view StampOf(std::string_view line) {
    // A '0' in the shape stands for any digit and every other character must match exactly. Ranges
    // are not checked, so "99:99:99:999  " passes as a stamp too.
    static constexpr char kShape[] = "00:00:00:000  ";
    if (line.size() < kStampedPrefix) return {};
    for (std::size_t i = 0; i < kStampedPrefix; ++i) {
        if (kShape[i] == '0' ? !IsDigit(line[i]) : line[i] != kShape[i]) return {};
    }
    return line.substr(0, kStampLength);
}

struct RecordHead {
    bool sent;
    // True for the [BCD] form, the one whose bytes are decoded.
    bool hex;
};

// "Send[ASC]=", "Send[BCD]=", "Recv[ASC]=" or "Recv[BCD]=" at the start of `text`.
std::optional<RecordHead> RecordHeadOf(std::string_view text) {
    // With ten characters present, the two pieces below are full length: four for the direction
    // and six for the form.
    if (text.size() < kRecordHeadLength) return std::nullopt;
    const std::string_view direction = text.substr(0, 4), form = text.substr(4, 6);
    if ((direction != "Send" && direction != "Recv") || (form != "[ASC]=" && form != "[BCD]=")) return std::nullopt;
    return RecordHead{direction == "Send", form == "[BCD]="};
}

std::string Hex2(int value) {
    char text[8];
    // The mask keeps the result at two digits whatever the int holds; 0x10D prints as "0D".
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

bool IsMasked(std::string_view text) { return text.find('*') != std::string_view::npos; }

// Digits of a field as the trace holds them; a masked field says so.
std::string Field(std::string_view digits) {
    if (IsMasked(digits)) return std::string(digits) + " (masked)";
    return std::string(digits);
}

// The characters that hex text stands for, with '.' for what cannot be shown
// and '*' for a byte the library masked.
std::string HexAsText(std::string_view hex) {
    std::string text;
    // Steps over whole pairs only, so an odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        // Tested before HexByte, which gives nothing for '*' and would turn a masked byte into
        // '.'.
        if (hex[i] == '*' || hex[i + 1] == '*') {
            text += '*';
            continue;
        }
        const auto byte = HexByte(hex, i);
        text += byte && *byte >= 0x20 && *byte < 0x7F ? static_cast<char>(*byte) : '.';
    }
    return text;
}

// The index counts bytes, not digits: for payload "0A04", index 1 reads the digits at 2 and gives
// "4". Prints decimal, or "?" when the byte is absent or masked.
std::string Number(std::string_view payload, std::size_t byteIndex) {
    const auto byte = HexByte(payload, 2 * byteIndex);
    return byte ? std::to_string(*byte) : "?";
}

const char *CommandName(int code) {
    switch (code) {
    case cmd::kReadVersion: return "version";
    case cmd::kInitialise: return "initialise";
    case cmd::kLoadMasterKey: return "master key";
    case cmd::kLoadWorkKey: return "working key";
    case cmd::kLoadCardNumber: return "card number";
    case cmd::kStartPinEntry: return "PIN entry";
    case cmd::kEncrypt: return "encrypt";
    case cmd::kDecrypt: return "decrypt";
    case cmd::kTerminalNumber: return "terminal number";
    case cmd::kMac: return "MAC";
    case cmd::kReadPinBlock: return "read PIN block";
    case cmd::kActivateKeys: return "select keys";
    case cmd::kKeypad: return "keypad";
    case cmd::kSetDesParameter: return "DES parameter";
    case cmd::kApdu: return "APDU";
    case cmd::kPowerUp: return "card power up";
    case cmd::kSetSlotType: return "set slot type";
    case cmd::kReadSlotType: return "read slot type";
    case cmd::kPowerDown: return "card power down";
    default: return "unknown command";
    }
}

// What a DES parameter code means on our pad (docs/pad-contract.md).
std::string ParameterMeaning(int parameter, int code) {
    // An empty name means the parameter itself is unknown, so its code is not looked up; an empty
    // meaning leaves the name known and only the code unknown.
    const std::string_view name = qx::des_param::Name(parameter);
    if (name.empty()) return "parameter not known";
    const std::string_view meaning = qx::des_param::Meaning(parameter, code);
    return std::string(name) + ": " + std::string(meaning.empty() ? "code not known" : meaning);
}

// A key report in plain-text mode, named by the default key-code table.
std::string KeyName(int code) {
    const std::string label = KeyLabel(code);
    // One-character labels are quoted so that a key such as '1' or '.' stands out in the line;
    // "Cancel" and the "key code .." fallback stay bare.
    return label.size() == 1 ? "'" + label + "'" : label;
}

std::string KeypadValue(int value) {
    switch (value) {
    case QX_EPP_KEYPAD_CLOSED: return "close";
    case QX_EPP_KEYPAD_PIN: return "open for a PIN entry";
    case QX_EPP_KEYPAD_PLAIN: return "open in plain-text mode";
    default: break;
    }
    // Values from QX_EPP_KEY_SWITCH up carry a key code on top of that base, so subtracting the
    // base gives the key to name. The named modes are handled first, in the switch above.
    if (value >= QX_EPP_KEY_SWITCH) return "switch key " + KeyName(value - QX_EPP_KEY_SWITCH);
    return "value " + Hex2(value);
}

// The fields of a request, as its command lays them out.
std::string RequestFields(int command, std::string_view payload) {
    // Whole bytes only, so in the default case a single stray digit counts as no payload.
    const std::size_t bytes = payload.size() / 2;
    switch (command) {
    case cmd::kInitialise:
        return payload.empty() ? "keep keys" : payload == "38" ? "clear all keys" : "mode " + std::string(payload);
    case cmd::kLoadMasterKey: {
        const auto number = HexByte(payload, 0);
        // Numbers 0x40 to 0x4F select masters 0 to 15 with verification: 0x43 reads "master 3,
        // verified", while 0x03 reads "master 3".
        const std::string slot = !number                            ? "?"
                                 : (*number >= 0x40 && *number <= 0x4F) ? "master " + std::to_string(*number - 0x40) + ", verified"
                                                                       : "master " + std::to_string(*number);
        // An unreadable number prints as 0x00, and the "?" in the brackets tells it from a real
        // zero. The min keeps substr from throwing when the payload is shorter than the key
        // number.
        return "key=0x" + Hex2(number.value_or(0)) + " (" + slot + ") key digits=" + Field(payload.substr(std::min<std::size_t>(2, payload.size())));
    }
    case cmd::kLoadWorkKey: {
        // The first byte names the master key and the second the working key, so the cryptogram
        // starts at digit 4.
        const auto master = HexByte(payload, 0), number = HexByte(payload, 2);
        std::string slot = "?";
        if (number) {
            // From 0x40 up the number packs both keys, four working keys to a master: 0x46 is 6
            // above the base, 6 % 4 = 2 and 6 / 4 = 1, so it reads "working 2 of master 1,
            // verified".
            slot = *number >= 0x40 ? "working " + std::to_string((*number - 0x40) % 4) + " of master " +
                                         std::to_string((*number - 0x40) / 4) + ", verified"
                                   : "working " + std::to_string(*number);
        }
        return "master=" + Number(payload, 0) + " work=0x" + Hex2(number.value_or(0)) + " (" + slot +
               ") cryptogram=" + Field(payload.substr(std::min<std::size_t>(4, payload.size()))) +
               (master ? "" : " master number unreadable");
    }
    // The account digits travel as character codes, two hex digits each, so "3132" shows as "12".
    case cmd::kLoadCardNumber: return "account digits=" + HexAsText(payload) + (IsMasked(payload) ? " (masked)" : "");
    case cmd::kStartPinEntry:
        return "len=" + Number(payload, 0) + " disp=" + Number(payload, 1) + " mode=" + Number(payload, 2) +
               " prom=" + Number(payload, 3) + " timeout=" + Number(payload, 4);
    case cmd::kEncrypt:
    case cmd::kDecrypt:
    // Only the amount of data is shown, not the data. It counts hex digits, so an 8-byte block
    // reads "digits=16".
    case cmd::kMac: return "digits=" + std::to_string(payload.size()) + (IsMasked(payload) ? " (masked)" : "");
    case cmd::kTerminalNumber: return payload.empty() ? "read" : "write " + Field(payload);
    case cmd::kActivateKeys: return "master=" + Number(payload, 0) + " work=" + Number(payload, 1);
    case cmd::kKeypad: {
        const auto value = HexByte(payload, 0);
        return value ? KeypadValue(*value) : "value ?";
    }
    case cmd::kSetDesParameter: {
        const auto parameter = HexByte(payload, 0), code = HexByte(payload, 2);
        // Without both bytes there is nothing to look up, so the payload is shown as it stands.
        if (!parameter || !code) return "payload " + std::string(payload);
        return "para=" + std::to_string(*parameter) + " code=0x" + Hex2(*code) + " (" +
               ParameterMeaning(*parameter, *code) + ")";
    }
    case cmd::kApdu: {
        // The instruction is the second byte of an APDU, after the class byte, hence digit 2.
        const auto ins = HexByte(payload, 2);
        const std::string_view name = ins ? qx::apdu::InstructionName(*ins) : std::string_view{};
        return "apdu=" + Field(payload) + (name.empty() ? "" : " (" + std::string(name) + ")");
    }
    case cmd::kSetSlotType: return "slot=" + Number(payload, 0) + " type=0x" + Hex2(HexByte(payload, 2).value_or(0));
    case cmd::kReadSlotType: return payload == "00" ? "slot=current" : "slot=" + Number(payload, 0);
    default: return bytes ? "payload=" + Field(payload) : "";
    }
}

// How much reply data a successful reply to the command carries: an exact
// count of bytes, or -1 when any length fits.
int ExpectedReplyBytes(int command, std::string_view payload) {
    // These numbers must agree with the way ReplyFields cuts the same replies; explainReply warns
    // when the data has another length.
    switch (command) {
    // 52 digits, as ReplyFields cuts them: 28 for the version, 4 that are not shown, 16 for the
    // serial and 4 for the rest.
    case cmd::kReadVersion: return 26;
    case cmd::kInitialise:
    case cmd::kLoadCardNumber:
    case cmd::kStartPinEntry:
    case cmd::kActivateKeys:
    case cmd::kSetDesParameter:
    case cmd::kSetSlotType:
    case cmd::kPowerDown: return 0;
    // The result is as long as the data sent, so a request of 16 digits expects 8 bytes back.
    case cmd::kEncrypt: case cmd::kDecrypt: return static_cast<int>(payload.size() / 2);
    case cmd::kTerminalNumber: case cmd::kMac: return 8;
    // Eight bytes of PIN block and one byte for its format.
    case cmd::kReadPinBlock: return 9;
    case cmd::kReadSlotType: return 2;
    // Covers commands whose reply length varies or is checked elsewhere; key downloads and APDUs
    // have their own tests at the end of explainReply.
    default: return -1;
    }
}

// Called only for replies with a successful status. The data may still be shorter than announced,
// so each cut must tolerate missing digits.
std::string ReplyFields(int command, std::string_view request, std::string_view data) {
    switch (command) {
    case cmd::kReadVersion:
        // substr throws when its start lies past the end, so the later starts are clamped to the
        // data's size; a short reply then gives empty fields.
        return "version=\"" + HexAsText(data.substr(0, 28)) + "\" serial=" + std::string(data.substr(std::min<std::size_t>(32, data.size()), 16)) +
               " further=" + std::string(data.substr(std::min<std::size_t>(48, data.size()), 4));
    case cmd::kLoadMasterKey:
    case cmd::kLoadWorkKey: return data.empty() ? "" : "check value=" + Field(data.substr(0, 8));
    case cmd::kEncrypt:
    case cmd::kDecrypt: return "digits=" + std::to_string(data.size());
    case cmd::kTerminalNumber: return "terminal=" + Field(data);
    case cmd::kMac: return "mac=" + Field(data.substr(0, 16));
    case cmd::kReadPinBlock: {
        // Byte 8, right after the 16 digits of the block. Its value is explained as a code of DES
        // parameter 4.
        const auto format = HexByte(data, 16);
        return "block=" + Field(data.substr(0, 16)) + (format ? " (" + ParameterMeaning(4, *format) + ")" : "");
    }
    case cmd::kKeypad: {
        const auto sent = HexByte(request, 0), answer = HexByte(data, 0);
        // Only a key switch has an answer worth explaining, and that needs the request's value as
        // well; other keypad replies show their data raw.
        if (!sent || !answer || *sent < QX_EPP_KEY_SWITCH) return data.empty() ? "" : "answer=" + std::string(data);
        const int key = *sent - QX_EPP_KEY_SWITCH;
        // The answer tells the key's new state: the value sent, base included, means blocked, and
        // the bare key code means enabled.
        if (*answer == *sent) return KeyName(key) + " now blocked";
        if (*answer == key) return KeyName(key) + " now enabled";
        return "answer=" + std::string(data);
    }
    case cmd::kApdu: {
        // The last four digits are the status word and whatever stands before them is data:
        // "61629000" gives "data=6162 sw=9000". With fewer than four digits there is no status
        // word to split off.
        if (data.size() < 4) return "response=" + std::string(data);
        const std::string_view body = data.substr(0, data.size() - 4);
        return (body.empty() ? std::string() : "data=" + Field(body) + " ") + "sw=" + std::string(data.substr(data.size() - 4));
    }
    case cmd::kPowerUp: return "answer to reset=" + Field(data);
    case cmd::kReadSlotType: return "slot=" + Number(data, 0) + " type=0x" + Hex2(HexByte(data, 2).value_or(0));
    default: return data.empty() ? "" : "data=" + Field(data);
    }
}

// The XOR of the bytes that hex text stands for, or nothing when a digit is masked or no hex.
std::optional<int> XorOfHex(std::string_view hex) {
    // Empty text gives 0, not nothing, and an odd last digit is left out. "0130" gives 01 xor 30 =
    // 31.
    int sum = 0;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const auto byte = HexByte(hex, i);
        if (!byte) return std::nullopt;
        sum ^= *byte;
    }
    return sum;
}

// Master and working key downloads answer a check value of 4 bytes, or nothing.
bool IsKeyDownload(int command) { return command == cmd::kLoadMasterKey || command == cmd::kLoadWorkKey; }

// Leaves out the blank when there is nothing to add, so a command without fields has no trailing
// space.
std::string Join(const std::string &a, const std::string &b) { return b.empty() ? a : a + " " + b; }

}  // namespace

TraceDecoder::TraceDecoder(LineSink out) : out_(std::move(out)) {}

// Only complete lines are passed on. After "ab\ncd" the line "ab" is taken and "cd" waits in
// partial_ for the next piece or for finish().
void TraceDecoder::feed(std::string_view text) {
    partial_.append(text);
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        takeLine(partial_.substr(start, end - start));
    }
    // Erased once after the loop, since `start` and `end` index into partial_ and would be wrong
    // if it shrank in between.
    partial_.erase(0, start);
}

void TraceDecoder::finish() {
    // The last line may have no line feed, so what is left counts as a line.
    if (!partial_.empty()) takeLine(std::exchange(partial_, {}));
    // Must come before the test below: the open record may be the very reply that is awaited.
    endRecord();
    if (awaitingReply_) {
        warn("no reply recorded to the " + Hex2(lastCommand_) + " request of " + lastStamp_);
        // Keeps a second call from giving the same warning again.
        awaitingReply_ = false;
    }
}

// Sorts a line into one of five kinds: a record head, a tab-indented hex continuation, a blank
// line, raw bytes of a text record, or a note. Only the first two reach the hex loop at the end.
void TraceDecoder::takeLine(std::string line) {
    // A trace written on Windows ends its lines with "\r\n", and the hex
    // continuation there reads "\r\r\n\t\t\t".
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // `stamp` and `afterStamp` are views into `line`, so they must not be used once `line` has
    // been changed.
    const std::string_view stamp = StampOf(line);
    const std::string_view afterStamp = std::string_view(line).substr(stamp.empty() ? 0 : kStampedPrefix);
    const std::optional<RecordHead> head = stamp.empty() ? std::nullopt : RecordHeadOf(afterStamp);
    if (head) {
        // A new head is what normally closes the record before it, as a record has no end mark of
        // its own.
        endRecord();
        if (!head->hex) {
            inText_ = true;  // the text form; the hex line that follows is read instead
            return;
        }
        inText_ = false;
        inHex_ = true;
        // Copied before `line` is overwritten below, because the view would then no longer be
        // valid.
        record_.stamp = std::string(stamp);
        record_.sent = head->sent;
        line = std::string(afterStamp.substr(kRecordHeadLength));
    } else if (inHex_ && !line.empty() && line[0] == '\t') {
        // A line of tabs alone becomes empty, since erasing up to npos removes everything.
        line.erase(0, line.find_first_not_of('\t'));
    } else if (line.empty()) {
        endRecord();
        return;
    } else if (inText_) {
        return;  // raw bytes of a text line that held a line feed
    } else {
        // Not a frame record: a sentence the library added, or foreign text.
        endRecord();
        // The open record is explained first, so the output keeps the order of the trace.
        emit(std::string(stamp), "note", std::string(stamp.empty() ? std::string_view(line) : afterStamp));
        return;
    }
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        // Blanks between pairs are optional, but a pair itself may not be split: "02 30" and
        // "0230" give the same two bytes.
        const auto byte = HexByte(line, i);
        if (!byte) {
            warn("a hex line of " + record_.stamp + " holds \"" + line.substr(i) + "\"");
            // Gives up the rest of this line only. The bytes read so far stay in the record, and a
            // continuation line can still add to it.
            break;
        }
        record_.bytes.push_back(static_cast<unsigned char>(*byte));
        // Masked bytes are recorded as the character '*'. The flag is used by the binary frame
        // check, where a checksum over hidden bytes cannot match.
        record_.masked = record_.masked || *byte == '*';
        i += 2;
    }
}

void TraceDecoder::endRecord() {
    // Makes extra calls harmless, so each place that might end a record can call this without
    // asking first.
    if (!inHex_) return;
    inHex_ = false;
    // Empties record_ for the next head while the finished record is explained from its own copy.
    const Record record = std::exchange(record_, {});
    // Received bytes carry no mark of what they are. They count as a reply while a request is
    // waiting and as key reports otherwise, so awaitingReply_ must be right before each record.
    if (record.sent) {
        explainSent(record);
    } else if (awaitingReply_) {
        explainReply(record);
    } else {
        explainKeys(record);
    }
}

void TraceDecoder::emit(const std::string &stamp, const char *direction, const std::string &text) {
    char head[32];
    // Fixed widths keep the columns aligned, also for notes without a stamp. A full stamp makes 12
    // + 1 + 4 + 1 = 18 characters, well inside the buffer.
    std::snprintf(head, sizeof head, "%-12s %-4s ", stamp.c_str(), direction);
    out_(head + text);
}

// Carries no stamp of its own, so a frame's warnings are issued after the line that describes it.
void TraceDecoder::warn(const std::string &text) {
    ++warnings_;
    out_("  warning: " + text);
}

void TraceDecoder::explainSent(const Record &record) {
    ++frames_;
    // A second request before any received record means the earlier one went unanswered; this uses
    // the old lastCommand_ and lastStamp_, which are replaced further down.
    if (awaitingReply_) warn("no reply recorded to the " + Hex2(lastCommand_) + " request of " + lastStamp_);
    awaitingReply_ = false;
    if (!record.bytes.empty() && record.bytes[0] == kBinaryStart) {
        explainBinary(record);
        return;
    }
    std::string text(record.bytes.begin(), record.bytes.end());
    // Collected here and reported after the frame's own line, which can only be built once the
    // frame is taken apart.
    std::vector<std::string> problems;
    if (text.empty() || static_cast<unsigned char>(text[0]) != kStart) {
        problems.push_back("the frame does not begin with the start byte");
    } else {
        text.erase(0, 1);
    }
    if (!text.empty() && static_cast<unsigned char>(text.back()) == kEnd) {
        text.pop_back();
    } else {
        problems.push_back("the frame has no end byte");
    }
    const auto length = HexByte(text, 0), command = HexByte(text, 2);
    // Six characters are the least a frame can hold: length, command and checksum at two digits
    // each. This also keeps the sizes subtracted below from wrapping round.
    if (!length || !command || text.size() < 6) {
        emit(record.stamp, "send", "damaged frame " + Field(HexAsText(text)));
        warn("the frame is too short or its header is not hex");
        return;
    }
    const std::string_view body(text);
    // Cuts off the four header digits and the two checksum digits; a frame of exactly six
    // characters has an empty payload.
    const std::string payload(body.substr(4, body.size() - 6));
    const std::string checksum(body.substr(body.size() - 2));
    emit(record.stamp, "send", Join(Hex2(*command) + " " + CommandName(*command), RequestFields(*command, payload)));
    if (payload.size() % 2 != 0) problems.push_back("the payload has an odd number of digits");
    // The length counts the command byte as well as the payload: "0A04" is two bytes, so the field
    // should say 3.
    if (*length != static_cast<int>(payload.size() / 2) + 1) {
        problems.push_back("its length field says " + std::to_string(*length - 1) + " payload bytes, the frame holds " +
                           std::to_string(payload.size() / 2));
    }
    // Runs over the values of length, command and payload, not over their hex characters. For
    // "013031" the sum is 01 xor 30 = 31, which matches the last two digits.
    const auto sum = XorOfHex(body.substr(0, body.size() - 2));
    const auto stated = HexByte(checksum, 0);
    // A masked payload has lost the digits that the checksum was made from, so it is not compared.
    if (!IsMasked(payload) && (!sum || !stated || *sum != *stated)) {
        problems.push_back("its checksum " + checksum + " does not match the bytes (" + (sum ? Hex2(*sum) : "not hex") + ")");
    }
    for (const std::string &problem : problems) warn(problem);
    // Remembers the request, because the reply does not repeat the command and can only be
    // explained with it.
    awaitingReply_ = true;
    lastCommand_ = *command;
    lastPayload_ = payload;
    lastStamp_ = record.stamp;
    // The keypad mode follows the request and does not wait for the reply. Key switches and other
    // commands leave it as it was.
    const bool keypadCommand = *command == cmd::kKeypad;
    if (*command == cmd::kStartPinEntry || (keypadCommand && payload == Hex2(QX_EPP_KEYPAD_PIN))) keypad_ = Keypad::Pin;
    if (keypadCommand && payload == Hex2(QX_EPP_KEYPAD_PLAIN)) keypad_ = Keypad::Plain;
    if (keypadCommand && payload == Hex2(QX_EPP_KEYPAD_CLOSED)) keypad_ = Keypad::Closed;
}

void TraceDecoder::explainBinary(const Record &record) {
    const std::vector<unsigned char> &bytes = record.bytes;
    // -1 marks a frame with nothing after its start byte; it takes the unknown-kind path below.
    const int kind = bytes.size() > 1 ? bytes[1] : -1;
    const std::size_t bodyLength = kind >= 0 ? cmd::BinaryBodyLength(static_cast<std::uint8_t>(kind)) : 0;
    auto hexOf = [&bytes](std::size_t from, std::size_t count) {
        std::string hex;
        // Stops at the end of the frame, so a cut frame shows the bytes it has.
        for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) hex += Hex2(bytes[i]);
        return hex;
    };
    auto accessCode = [&](std::size_t count) {
        // Needs at least two bytes for `begin() + 2` to be valid, so it may be called only after
        // the unknown kinds have returned.
        const bool masked = std::all_of(bytes.begin() + 2, bytes.begin() + static_cast<long>(std::min(bytes.size(), 2 + count)),
                                        [](unsigned char b) { return b == '*'; });
        return masked ? std::string("access code masked") : "access code " + hexOf(2, count) + " (NOT masked)";
    };
    if (bodyLength == 0) {
        emit(record.stamp, "send", "binary frame of unknown kind " + hexOf(1, 1));
        warn("a binary frame holds a key-code table (1C) or a serial number (0C)");
        return;
    }
    if (kind == cmd::kWriteKeyCodes) {
        // The access code fills bytes 2 to 5 and the key codes bytes 6 to 29.
        emit(record.stamp, "send", "binary 1C key codes, " + accessCode(4) + ", codes=" + hexOf(6, 24));
    } else {
        // The access code is one byte shorter here: bytes 2 to 4, then the mode at 5 and the
        // serial number at 6 to 13.
        emit(record.stamp, "send", "binary 0C serial number, " + accessCode(3) + ", mode=" + hexOf(5, 1) +
                                       " serial=" + hexOf(6, 8));
    }
    // The body length leaves out the start byte and the check byte, hence the 2.
    if (bytes.size() != bodyLength + 2) {
        warn("the frame holds " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(bodyLength + 2));
    } else if (!record.masked) {
        int sum = 0;
        // Starts at 1, so the kind is part of the sum and the start byte is not. The size test
        // above keeps the index in range and makes the last byte the check byte.
        for (std::size_t i = 1; i <= bodyLength; ++i) sum ^= bytes[i];
        if (sum != bytes.back()) warn("its check byte " + Hex2(bytes.back()) + " does not match the body (" + Hex2(sum) + ")");
    }
    awaitingReply_ = true;
    // The kind stands in for a command code when the reply is explained.
    lastCommand_ = kind;
    lastPayload_.clear();
    lastStamp_ = record.stamp;
}

void TraceDecoder::explainReply(const Record &record) {
    ++frames_;
    // Cleared before any early return, so even a damaged reply uses up its request and later bytes
    // are read as key reports.
    awaitingReply_ = false;
    // Called ahead of the checks, so damaged and failed replies are reported as well.
    if (onReply) onReply(lastCommand_);
    const std::vector<unsigned char> &bytes = record.bytes;
    // Bytes before the start byte are skipped, and counted in a warning further down.
    const auto start = std::find(bytes.begin(), bytes.end(), kStart);
    if (start == bytes.end()) {
        const std::string result = std::to_string(QX_EPP_E_NO_START_BYTE);
        emit(record.stamp, "recv", "no start byte in " + std::to_string(bytes.size()) + " bytes → " + result);
        warn("the reply to " + Hex2(lastCommand_) + " is damaged: the library returns " + result);
        return;
    }
    const std::string text(start + 1, bytes.end());
    const auto length = HexByte(text, 0);
    // Digits 2 and 3. Both cuts are clamped, so a short reply gives a short or empty status, which
    // the next test catches.
    const std::string status = text.substr(0, std::min<std::size_t>(4, text.size())).substr(std::min<std::size_t>(2, text.size()));
    if (!length || status.size() < 2) {
        emit(record.stamp, "recv", "damaged reply " + HexAsText(text));
        warn("the reply's header is cut short or not hex");
        return;
    }
    const int result = qx::StatusResult(status);
    // The length counts the status byte too: a length of 9 means 8 data bytes, or 16 digits. The
    // max keeps a length of 0 from becoming a huge unsigned number.
    const std::size_t dataDigits = 2 * static_cast<std::size_t>(std::max(*length - 1, 0));
    // The start is in range because a two-digit status needs four characters; a cut reply gives
    // just the digits that arrived.
    const std::string data = text.substr(4, dataDigits);
    std::string line = status + " " + QX_EPP_ResultText(static_cast<short>(result)) + " → " + std::to_string(result);
    if (result == 0) line = Join(line, ReplyFields(lastCommand_, lastPayload_, data));
    emit(record.stamp, "recv", line);

    if (start != bytes.begin()) {
        warn(std::to_string(start - bytes.begin()) + " bytes of noise before the reply's start byte");
    }
    // Header, data and checksum must all be there: 8 data bytes need 4 + 16 + 2 = 22 characters.
    // Without them the checks below have nothing to compare.
    if (text.size() < 4 + dataDigits + 2) {
        warn("the reply is cut short: its length field announces " + std::to_string(dataDigits / 2) +
             " data bytes and a checksum, " + std::to_string(text.size() < 4 ? 0 : (text.size() - 4) / 2) +
             " bytes arrived");
        return;
    }
    const std::string checksum = text.substr(4 + dataDigits, 2);
    // Covers length, status and data, and stops before the checksum itself.
    const auto sum = XorOfHex(text.substr(0, 4 + dataDigits));
    const auto stated = HexByte(checksum, 0);
    if (!IsMasked(data) && (!sum || !stated || *sum != *stated)) {
        warn("the reply's checksum " + checksum + " does not match its bytes (" + (sum ? Hex2(*sum) : "not hex") + ")");
    }
    // A refused command need not carry the data of a successful one, so its length is not judged.
    if (result != 0) return;
    const int expected = ExpectedReplyBytes(lastCommand_, lastPayload_);
    if (expected >= 0 && static_cast<int>(data.size() / 2) != expected &&
        !(IsKeyDownload(lastCommand_) && data.size() == 8)) {
        warn("a reply to " + Hex2(lastCommand_) + " " + CommandName(lastCommand_) + " carries " +
             std::to_string(data.size() / 2) + " data bytes, not " + std::to_string(expected) +
             ": it does not match its request");
    }
    // An empty answer is accepted; anything else must be the 8 digits of a check value.
    if (IsKeyDownload(lastCommand_) && !data.empty() && data.size() != 8) {
        warn("a key download answers a check value of 4 bytes, not " + std::to_string(data.size() / 2));
    }
    if (lastCommand_ == cmd::kApdu && data.size() < 4) warn("an APDU response without its status word");
}

void TraceDecoder::explainKeys(const Record &record) {
    for (const unsigned char byte : record.bytes) {
        std::string name;
        // Tested first, whatever the keypad mode: the end byte may be recorded apart from its
        // reply, when no request is waiting any more.
        if (byte == kEnd) {
            name = "03 end byte of the last reply, not a key";
        } else if (keypad_ == Keypad::Pin) {
            switch (byte) {
            // In a PIN entry each digit key reports the same code, so the trace tells that a digit
            // was pressed but not which.
            case QX_EPP_KEY_DIGIT: name = "2A digit"; break;
            case QX_EPP_KEY_CONFIRM: name = "0D Confirm"; break;
            case QX_EPP_KEY_CORRECT: name = "08 Correct"; break;
            case QX_EPP_KEY_CANCEL: name = "1B Cancel"; break;
            default: name = Hex2(byte) + " not a PIN entry report"; break;
            }
        } else {
            name = Hex2(byte) + " " + KeyName(byte);
            // The key is still named, with a remark, since the mode is only what the requests seen
            // so far imply.
            if (keypad_ == Keypad::Closed) name += " (the keypad is closed)";
        }
        emit(record.stamp, "key", name);
    }
}

namespace {
// The pad's 24 keys with their default codes, under the simulator's control names.
const struct {
    // KeyLabel prints these names and KeyCodeByName accepts them, so a changed name alters both
    // output and input.
    const char *name;
    int code;
} kPadKeys[] = {
    {"1", 0x31}, {"2", 0x32}, {"3", 0x33}, {"4", 0x34}, {"5", 0x35}, {"6", 0x36}, {"7", 0x37}, {"8", 0x38},
    {"9", 0x39}, {"*", 0x2A}, {"0", 0x30}, {".", QX_EPP_KEY_DOT}, {"Cancel", QX_EPP_KEY_CANCEL},
    {"Correct", QX_EPP_KEY_CORRECT}, {"Confirm", QX_EPP_KEY_CONFIRM}, {"blank", QX_EPP_KEY_BLANK},
    {"A", 0x41}, {"B", 0x42}, {"C", 0x43}, {"D", 0x44}, {"E", 0x45}, {"F", 0x46}, {"G", 0x47}, {"H", 0x48},
};

bool SameName(const std::string &a, const char *b) {
    const std::string other(b);
    // The sizes are compared first because this form of std::equal reads as many characters from
    // the second name as the first one has. The casts matter because std::tolower is undefined for
    // negative char values.
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::string KeyLabel(int code) {
    for (const auto &key : kPadKeys) {
        if (key.code == code) return key.name;
    }
    // A code outside the table still gets a readable label, so callers never have to handle an
    // empty one.
    return "key code " + Hex2(code);
}

std::optional<int> KeyCodeByName(const std::string &name) {
    // The two other names are not in the table, so they are tried before it.
    if (SameName(name, "enter")) return QX_EPP_KEY_CONFIRM;
    if (SameName(name, "clear")) return QX_EPP_KEY_CORRECT;
    for (const auto &key : kPadKeys) {
        if (SameName(name, key.name)) return key.code;
    }
    return std::nullopt;
}

std::vector<std::string> DecodeTrace(std::string_view text, int *warnings) {
    std::vector<std::string> lines;
    // The sink holds a reference to `lines`, which is declared first and so outlives the decoder.
    TraceDecoder decoder([&lines](const std::string &line) { lines.push_back(line); });
    decoder.feed(text);
    // Needed even for a complete text: the last record is closed only by a following line or by
    // this call.
    decoder.finish();
    if (warnings) *warnings = decoder.warnings();
    return lines;
}

}  // namespace qxtool
