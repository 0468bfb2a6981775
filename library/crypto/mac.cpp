// SPDX-License-Identifier: Apache-2.0
// QX_EPP_PinCalMAC: five MAC modes over the caller's data. Modes 1 and 3 use
// the pad's MAC command, chained by the library across 464-digit segments;
// modes 2 and 4 XOR the blocks here and have the pad encrypt twice; mode 5 is
// the last block of a CBC encryption.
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
#include "platform/platform.h"
#include "wire/command_codes.h"

namespace qx {
namespace {

constexpr std::size_t kBlockDigits = 16;
constexpr std::size_t kMacSegmentDigits = 464;
// The working copy of the data holds its padding and a terminator.
constexpr std::size_t kWorkingBufferChars = 102400;
constexpr std::size_t kMacBuffer = kBlockDigits + 1;
constexpr std::uint32_t kSettleMs = 10;
constexpr short kKeyModeAsSet = 9;

enum MacMode : short { kX919 = 1, kSamCard = 2, kPboc = 3, kUnionPay = 4, kCbcMac = 5 };

std::size_t PaddedLength(std::size_t digits, short macMode) {
    if (macMode == kPboc) digits += 2;
    return (digits + kBlockDigits - 1) / kBlockDigits * kBlockDigits;
}

// Mode 3 marks the end of the data with 80 before the zeros.
std::string PaddedData(std::string_view data, short macMode) {
    std::string padded(data);
    if (macMode == kPboc) padded += "80";
    padded.resize(PaddedLength(data.size(), macMode), '0');
    return padded;
}

// The pad computes a MAC over one segment with the parameters it holds:
// 0 and the first 16 digits of its answer, or the failure and nothing.
short PinGenerateMAC(const std::string &data, std::string &mac) {
    mac.clear();
    std::string payload = data;
    if (payload.size() % 2 != 0) payload += '0';
    std::string reply;
    const short result = ExchangeCommand(qx::command::kMac, static_cast<int>(payload.size() / 2), payload,
                                         reply, static_cast<int>(payload.size() / 128) + 4,
                                         ReplyShape::AtLeast(kBlockDigits));
    if (result == kOk) mac = reply.substr(0, kBlockDigits);
    return result;
}

short SendSingleLengthKeyParameter(short keyMode) {
    return SetDesPara(QX_EPP_PARA_KEY_USE, keyMode > 3 ? QX_EPP_USE_MASTER_8 : QX_EPP_USE_WORK_8);
}

void LogStepFailed(short result, const char *step) {
    CallLog(kLevelFirstFamily, Format("QX_EPP_PinCalMAC:\t%d\t| [%s] |\n", result, step));
}

// A parameter the pad did not take ends the call with its result: the MAC
// would be computed otherwise, and the parameter's reply may be on its way.
bool SetUpFailed(short result) {
    if (result == kOk) return false;
    LogStepFailed(result, "QX_EPP_SetDesPara");
    return true;
}

// Modes 1 and 3. Every segment but the last is chained under a single-length
// key; only the last command uses the key's full length.
short MacOnPad(short keyMode, const std::string &padded, std::string &mac) {
    if (padded.size() <= kMacSegmentDigits) {
        const short parameter = SetWorkKeyMode(keyMode);
        return parameter != kOk ? parameter : PinGenerateMAC(padded, mac);
    }
    const short parameter = SendSingleLengthKeyParameter(keyMode);
    if (SetUpFailed(parameter)) return parameter;
    std::string segment = padded.substr(0, kMacSegmentDigits);
    for (std::size_t next = kMacSegmentDigits; next < padded.size(); next += kMacSegmentDigits) {
        std::string intermediate;
        const short result = PinGenerateMAC(segment, intermediate);
        if (result != kOk) {
            SetWorkKeyMode(keyMode);
            CallLog(kLevelFirstFamily,
                    Format("QX_EPP_PinCalMAC:\t| QX_EPP_PinGenerateMAC:return=%d |\n", result));
            return result;
        }
        const std::string_view following = std::string_view(padded).substr(next, kMacSegmentDigits);
        // The block decides the length, whatever the pad answered.
        segment = XorHex(following.substr(0, kBlockDigits), intermediate, false);
        segment += following.substr(kBlockDigits);
    }
    const short lastKey = SetWorkKeyMode(keyMode);
    if (SetUpFailed(lastKey)) return lastKey;
    const short result = PinGenerateMAC(segment, mac);
    if (result != kOk) LogStepFailed(result, "QX_EPP_PinGenerateMAC");
    return result;
}

// The character codes of eight hex digits, as 16 hex digits ('A' -> 41).
std::string CharacterCodes(std::string_view digits) {
    return BytesToHex(reinterpret_cast<const std::uint8_t *>(digits.data()), static_cast<int>(digits.size()));
}

short EncryptBlockOnPad(short keyMode, const std::string &block, std::string &cipher) {
    char buffer[kMacBuffer] = {};
    const short result = PinAdd(keyMode, 0, block.c_str(), buffer);
    if (result != kOk) {
        LogStepFailed(result, "QX_EPP_PinAdd");
        return result;
    }
    cipher = buffer;
    return kOk;
}

// Modes 2 and 4: the blocks XORed together here, then two encryptions on
// the pad with the halves of that value taken as characters. Mode 2 sets the
// single-length key itself and encrypts with the parameters as set.
short XorThenEncryptMac(short keyMode, short macMode, const std::string &padded, std::string &mac) {
    std::string folded(kBlockDigits, '0');
    for (std::size_t start = 0; start < padded.size(); start += kBlockDigits) {
        folded = XorHex(folded, std::string_view(padded).substr(start, kBlockDigits), false);
    }
    short encryptionKeyMode = keyMode;
    if (macMode == kSamCard) {
        const short parameter = SendSingleLengthKeyParameter(keyMode);
        if (SetUpFailed(parameter)) return parameter;
        encryptionKeyMode = kKeyModeAsSet;
    }
    const std::string_view halves(folded);
    std::string first;
    short result = EncryptBlockOnPad(encryptionKeyMode, CharacterCodes(halves.substr(0, 8)), first);
    if (result != kOk) return result;
    const std::string mixed = XorHex(CharacterCodes(halves.substr(8, 8)), first, false);
    result = EncryptBlockOnPad(encryptionKeyMode, mixed, mac);
    if (result != kOk) return result;
    if (macMode == kSamCard) SetWorkKeyMode(keyMode);
    return kOk;
}

// Mode 5: the last block of the data encrypted in CBC mode. A failure has
// been logged by the encryption itself.
short CbcMac(short keyMode, const std::string &padded, std::string &mac) {
    std::string cipher(padded.size() + kMacBuffer, '\0');
    const short result = PinAdd(keyMode, 1, padded.c_str(), cipher.data());
    if (result != kOk) return result;
    cipher.resize(std::string_view(cipher.c_str()).size());
    mac = cipher.size() > kBlockDigits ? cipher.substr(cipher.size() - kBlockDigits) : cipher;
    return kOk;
}

}  // namespace

short PinCalMAC(short keyMode, short macMode, const char *lpValue, char *cpExValue) {
    if (lpValue != nullptr && IsHexText(lpValue) != kOk) return kNotHex;

    const std::string_view data = lpValue != nullptr ? lpValue : "";
    CallLog(kLevelFirstFamily,
            Format("QX_EPP_PinCalMAC[Send]:\t|\t| [iKMode=%d],[iMacMode=%d],[lpValue=%s] |\n", keyMode,
                   macMode, lpValue != nullptr ? LoggedData(data).c_str() : "NULL"));

    const bool modeKnown = macMode >= kX919 && macMode <= kCbcMac;
    const bool fits = PaddedLength(data.size(), macMode) < kWorkingBufferChars;
    if (lpValue == nullptr || cpExValue == nullptr || !modeKnown || !fits) {
        CallLog(kLevelFirstFamily, Format("QX_EPP_PinCalMAC:\t| return=%d |\n", kBadArgument));
        return kBadArgument;
    }
    // A MAC algorithm the pad did not take would give a MAC of another
    // algorithm, and its reply may still be on its way.
    if (macMode == kX919 || macMode == kPboc) {
        const short parameter = SetDesPara(QX_EPP_PARA_MAC, QX_EPP_MAC_X919);
        if (SetUpFailed(parameter)) return parameter;
    }
    const std::string padded = PaddedData(data, macMode);

    std::string mac;
    short result = kOk;
    switch (macMode) {
    case kX919:
    case kPboc:
        result = MacOnPad(keyMode, padded, mac);
        // Only a single MAC command reaches the result line when it fails.
        if (result != kOk && padded.size() > kMacSegmentDigits) return result;
        break;
    case kSamCard:
    case kUnionPay:
        result = XorThenEncryptMac(keyMode, macMode, padded, mac);
        if (result != kOk) return result;
        break;
    default:
        result = CbcMac(keyMode, padded, mac);
        if (result != kOk) return result;
        break;
    }

    CopyOut(cpExValue, kMacBuffer, mac);
    CallLog(kLevelFirstFamily,
            Format("QX_EPP_PinCalMAC[RECV]:\t|   %d\t| [cpExValue=%s]\t|\n", result, cpExValue));
    platform::LibraryClock().sleepMs(kSettleMs);
    return result;
}

}  // namespace qx

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinCalMAC(int iKMode, int iMacMode, const char *lpValue,
                                                 char *cpExValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinCalMAC(qx::Arg16(iKMode), qx::Arg16(iMacMode), lpValue, cpExValue);
}

}  // extern "C"
