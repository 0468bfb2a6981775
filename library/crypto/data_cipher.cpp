// SPDX-License-Identifier: Apache-2.0
// QX_EPP_PinAdd and QX_EPP_PinUnAdd: the pad encrypts or decrypts the
// caller's data in commands of at most 240 digits; the library carries the
// CBC chain from one command to the next.
#include <cstring>
#include <string>
#include <string_view>

#include "QX_EPP_API.h"
#include "base/hex.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "commands/arg16.h"
#include "commands/command_calls.h"
#include "commands/des_params.h"
#include "crypto/cipher_text.h"
#include "crypto/crypto_calls.h"
#include "link/exchange.h"
#include "wire/command_codes.h"

namespace qx {
namespace {

constexpr std::size_t kSegmentDigits = 240;
constexpr std::size_t kBlockDigits = 16;
// The pad's commands are counted in a signed 16-bit number.
constexpr std::size_t kMaxSegments = 32767;
constexpr short kKeyModeAsSet = 9;

enum class Direction { Encrypt, Decrypt };

bool KeyModeValid(short keyMode) { return keyMode >= 0 && keyMode <= 6; }
bool CipherModeValid(short cipherMode) { return cipherMode >= 0 && cipherMode <= 2; }

bool FitsSegmentCount(std::size_t digits) {
    return (digits + kSegmentDigits - 1) / kSegmentDigits <= kMaxSegments;
}

// The pad's key kind first, then ECB or CBC; the second only when the first
// went through. Kinds 0 and 6 keep the key parameter the pad holds. A
// parameter the pad did not take would have the data processed under the
// wrong key or mode, and its reply may still be on its way: the first
// failure is the call's result.
short SendDataParameters(short keyMode, short cipherMode) {
    const short result = SetWorkKeyMode(keyMode);
    if (result != kOk) return result;
    const bool singleLength = keyMode == 1 || keyMode == 4;
    const short code =
        (singleLength ? QX_EPP_DATA_SINGLE_DES : QX_EPP_DATA_WHOLE_KEY) | (cipherMode != 0 ? QX_EPP_DATA_CBC : 0);
    return SetDesPara(QX_EPP_PARA_DATA, code);
}

int SegmentSeconds(Direction direction, std::size_t digits) {
    const std::size_t perSecond = direction == Direction::Encrypt ? 64 : 128;
    return static_cast<int>(digits / perSecond) + 4;
}

std::string_view LastBlock(std::string_view text) {
    return text.size() > kBlockDigits ? text.substr(text.size() - kBlockDigits) : text;
}

// Sends the data segment by segment and writes each result into `out` at
// the segment's own position. The pad starts every command afresh, so for a
// chained CBC the previous segment's last ciphertext block is XORed into the
// first block of the next plaintext: before sending when encrypting, into the
// pad's answer when decrypting. Stops at the first failure.
short RunSegments(Direction direction, bool chain, std::string_view data, char *out) {
    std::string previousCipherBlock;
    for (std::size_t start = 0; start < data.size(); start += kSegmentDigits) {
        const std::string_view segment = data.substr(start, kSegmentDigits);
        const bool chained = chain && start > 0;
        std::string sent(segment);
        if (direction == Direction::Encrypt && chained) sent = XorHex(previousCipherBlock, segment, true);

        std::string reply;
        const short result =
            ExchangeCommand(direction == Direction::Encrypt ? qx::command::kEncrypt : qx::command::kDecrypt,
                            static_cast<int>(segment.size() / 2), sent, reply,
                            SegmentSeconds(direction, segment.size()), ReplyShape::Exactly(segment.size()));
        if (result != kOk) return result;

        if (direction == Direction::Encrypt) {
            previousCipherBlock = std::string(LastBlock(reply));
        } else if (chained) {
            reply = XorHex(reply, data.substr(start - kBlockDigits, kBlockDigits), true);
        }
        std::memcpy(out + start, reply.data(), reply.size());
        out[start + reply.size()] = '\0';
    }
    return kOk;
}

struct CallNames {
    const char *sendLine;
    const char *parameterErrorLine;
    const char *failureLine;
    const char *resultLine;
};

constexpr CallNames kAddLines = {
    "QX_EPP_PinAdd[Send]:\t\t| [iKMode=%d],[iMode=%d],[lpValue=%s]\t|\n",
    "QX_EPP_PinAdd:\t\t|   %d\n",
    "QX_EPP_PinAdd[RECV]:\t|   %d\n",
    "QX_EPP_PinAdd[RECV]:\t|   %d\t| [cpExValue=%s]\t|\n",
};

constexpr CallNames kUnAddLines = {
    "QX_EPP_PinUnAdd[Send]:\t\t| [iKMode=%d],[iMode=%d],[lpValue=%s]\t|",
    "QX_EPP_PinUnAdd:\t%d\n",
    "QX_EPP_PinUnAdd:\t|   %d\n",
    "QX_EPP_PinUnAdd[RECV]:\t|   %d\t| [cpExValue=%s]\t|\n",
};

short RunDataCall(Direction direction, short keyMode, short cipherMode, const char *lpValue, char *cpExValue) {
    const CallNames &lines = direction == Direction::Encrypt ? kAddLines : kUnAddLines;
    if (lpValue != nullptr && IsHexText(lpValue) != kOk) return kNotHex;

    const std::string_view data = lpValue != nullptr ? lpValue : "";
    CallLog(kLevelFirstFamily, Format(lines.sendLine, keyMode, cipherMode,
                                      lpValue != nullptr ? LoggedData(data).c_str() : "NULL"));

    // Only encryption knows the kind "as already set", which checks nothing.
    const bool checked = !(direction == Direction::Encrypt && keyMode == kKeyModeAsSet);
    const bool wrongArguments =
        lpValue == nullptr || cpExValue == nullptr || !FitsSegmentCount(data.size()) ||
        (checked && (!KeyModeValid(keyMode) || !CipherModeValid(cipherMode) ||
                     data.size() % kBlockDigits != 0));
    if (wrongArguments) {
        CallLog(kLevelFirstFamily, Format(lines.parameterErrorLine, kBadArgument));
        return kBadArgument;
    }
    short result = checked ? SendDataParameters(keyMode, cipherMode) : kOk;

    // The output may be the input itself, or overlap it: the segments are
    // read from a copy, so each result may land where the caller wants it.
    const std::string input(data);
    if (result == kOk) result = RunSegments(direction, cipherMode == 1, input, cpExValue);
    if (result != kOk) {
        CallLog(kLevelFirstFamily, Format(lines.failureLine, result));
        return result;
    }
    // Empty data leaves the caller's buffer as it was; the line shows no data.
    const std::string produced = data.empty() ? std::string() : std::string(cpExValue);
    CallLog(kLevelFirstFamily, Format(lines.resultLine, kOk, produced.c_str()));
    return kOk;
}

}  // namespace

short PinAdd(short keyMode, short cipherMode, const char *data, char *result) {
    return RunDataCall(Direction::Encrypt, keyMode, cipherMode, data, result);
}

short PinUnAdd(short keyMode, short cipherMode, const char *data, char *result) {
    return RunDataCall(Direction::Decrypt, keyMode, cipherMode, data, result);
}

}  // namespace qx

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinAdd(int iKMode, int iMode, const char *lpValue,
                                              char *cpExValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinAdd(qx::Arg16(iKMode), qx::Arg16(iMode), lpValue, cpExValue);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinUnAdd(int iKMode, int iMode, const char *lpValue,
                                                char *cpExValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinUnAdd(qx::Arg16(iKMode), qx::Arg16(iMode), lpValue, cpExValue);
}

}  // extern "C"
