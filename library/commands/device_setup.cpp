// SPDX-License-Identifier: Apache-2.0
// Setting up a pad rather than using it: the terminal number, the key-code
// table and the serial number; and the library's own path and version.

#include <cstring>
#include <string>
#include <vector>

#include "QX_EPP_API.h"
#include "base/hex.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "calls/report_error.h"
#include "commands/arg16.h"
#include "commands/call_args.h"
#include "commands/command_calls.h"
#include "link/exchange.h"
#include "platform/platform.h"
#include "wire/command_codes.h"

namespace {

constexpr std::size_t kTerminalNumberChars = 16;
// Read or written, the pad answers with the terminal number.
constexpr qx::ReplyShape kNumberShape = qx::ReplyShape::Exactly(kTerminalNumberChars);
constexpr std::size_t kKeyCodeChars = 2 * qx::command::kKeyCodesDataBytes;
constexpr int kKeyCodeAccessBytes = qx::command::kKeyCodesAccessBytes;
constexpr int kSerialAccessBytes = qx::command::kSerialAccessBytes;
constexpr int kSerialBytes = qx::command::kSerialDataBytes - 1;
constexpr std::uint8_t kSerialModeSet = 0x5A;

// GetModuleFileName's limit for the path, kept so callers' buffers fit.
constexpr std::size_t kModulePathSize = 100;

// The access code the pad requires for a binary frame, from the library's
// settings. Empty when the setting is not hex text of the right length.
std::vector<std::uint8_t> AccessCode(const char *settingName, const char *fallback, int bytes) {
    const qx::SecretText code = qx::Reported(qx::platform::ReadLibrarySetting, settingName, fallback);
    if (code.size() != static_cast<std::size_t>(2 * bytes) || qx::IsHexText(code.c_str()) != 0) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes) + 1);
    qx::HexToBytes(code, 2 * bytes, out.data());
    out.pop_back();  // HexToBytes' terminator
    return out;
}

// Start byte, body, and the XOR of the body; the pad answers with an
// ordinary reply frame. The body is the command byte, an access code of
// `accessBytes` bytes that the wire trace masks, and the command's data.
short SendBinaryFrame(const std::vector<std::uint8_t> &body, int accessBytes) {
    std::vector<std::uint8_t> frame;
    frame.reserve(body.size() + 2);
    frame.push_back(qx::command::kBinaryFrameStart);
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(qx::XorBytes(body.data(), static_cast<int>(body.size())));
    const qx::SecretSpan accessCode[] = {{.offset = 2, .length = static_cast<std::size_t>(accessBytes)}};
    return qx::ExchangeBinaryFrame(frame.data(), static_cast<int>(frame.size()), accessCode);
}

short WriteKeyValue(const char *keyCodes) {
    if (keyCodes == nullptr || std::strlen(keyCodes) != kKeyCodeChars) return qx::kBadArgument;
    if (qx::IsHexText(keyCodes) != 0) return qx::kNotHex;
    const std::vector<std::uint8_t> access = AccessCode("KeyCodeAccessCode", "51584B43", kKeyCodeAccessBytes);
    if (access.empty()) return qx::kBadArgument;

    std::vector<std::uint8_t> body{qx::command::kWriteKeyCodes};
    body.insert(body.end(), access.begin(), access.end());
    std::uint8_t codes[kKeyCodeChars / 2 + 1];
    qx::HexToBytes(keyCodes, kKeyCodeChars, codes);
    body.insert(body.end(), codes, codes + kKeyCodeChars / 2);
    return SendBinaryFrame(body, kKeyCodeAccessBytes);
}

short WriteSerial(short flag, const char *serialText) {
    if (serialText == nullptr) return qx::kBadArgument;
    const std::size_t length = std::strlen(serialText);
    std::uint8_t serial[kSerialBytes + 1] = {};
    if (length == 2 * kSerialBytes) {
        if (qx::IsHexText(serialText) != 0) return qx::kNotHex;
        qx::HexToBytes(serialText, 2 * kSerialBytes, serial);
    } else if (length == kSerialBytes) {
        std::memcpy(serial, serialText, kSerialBytes);
    }  // any other length sends eight zero bytes
    const std::vector<std::uint8_t> access = AccessCode("SerialAccessCode", "51584E", kSerialAccessBytes);
    if (access.empty()) return qx::kBadArgument;

    std::vector<std::uint8_t> body{qx::command::kWriteSerial};
    body.insert(body.end(), access.begin(), access.end());
    body.push_back(flag != 0 ? kSerialModeSet : 0x00);
    body.insert(body.end(), serial, serial + kSerialBytes);
    return SendBinaryFrame(body, kSerialAccessBytes);
}

}  // namespace

namespace qx {

short TerminalNum(const char *number, char *numberRead) {
    // Exactly 16 characters write the number; anything else reads it.
    const bool write = number != nullptr && std::strlen(number) == kTerminalNumberChars;
    if (write && IsHexText(number) != 0) return kNotHex;
    if (numberRead == nullptr) return kBadArgument;

    std::string reply;
    const short result = write ? ExchangeCommand(command::kTerminalNumber, 8, number, reply, 3, kNumberShape)
                               : ExchangeCommand(command::kTerminalNumber, 0, "", reply, 3, kNumberShape);
    if (result == kOk) {
        WriteOutput(numberRead, reply, kTerminalNumberChars);
        CallLog(kLevelFirstFamily, Format("QX_EPP_TerminalNum:\t|   %d\t| [lpValue=%s],[cpExValue=%s]\t|\n", result,
                                          TextOrNull(number), numberRead));
    } else {
        // The buffer is as the caller left it, perhaps without a terminator.
        CallLog(kLevelFirstFamily, Format("QX_EPP_TerminalNum:\t|   %d\t| [cpExValue=%.*s]\t|\n", result,
                                          static_cast<int>(kTerminalNumberChars), numberRead));
    }
    return result;
}

}  // namespace qx

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_TerminalNum(const char *lpValue, char *cpExValue) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::TerminalNum(lpValue, cpExValue);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_WriteKeyValue(const char *lpKeyCodes) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return WriteKeyValue(lpKeyCodes);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_WriteSerial(int iFlag, const char *lpSerial) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return WriteSerial(qx::Arg16(iFlag), lpSerial);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_GetDLLVersion(char *cpPath, char *cpVersion) {
    if (cpPath == nullptr || cpVersion == nullptr) return qx::kBadArgument;
    qx::WriteOutput(cpPath, qx::platform::ModulePath(), kModulePathSize - 1);
    const std::string version = qx::platform::ModuleVersion();
    if (version.empty()) return qx::kNoVersionInfo;
    qx::WriteOutput(cpVersion, version, version.size());
    return qx::kOk;
}

}  // extern "C"
