// SPDX-License-Identifier: Apache-2.0
// QX_EPP_PinLoadMasterKey and QX_EPP_PinLoadWorkKey: keys go to the pad in one
// command each, after the DES parameters that match them; a working key may
// also pass through the SAM card in the pad's reader first.
#include <cstring>
#include <string>
#include <string_view>

#include "QX_EPP_API.h"
#include "base/hex.h"
#include "base/secret_text.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "calls/report_error.h"
#include "commands/arg16.h"
#include "commands/command_calls.h"
#include "commands/des_params.h"
#include "crypto/cipher_text.h"
#include "crypto/crypto_calls.h"
#include "des/des_engine.h"
#include "link/exchange.h"
#include "platform/platform.h"
#include "wire/apdu_codes.h"
#include "wire/command_codes.h"

namespace qx {
namespace {

constexpr int kLoadSeconds = 3;
constexpr std::size_t kKeyUnitDigits = 16;
constexpr std::size_t kCheckValueDigits = 8;
constexpr std::size_t kCheckValueBuffer = kCheckValueDigits + 1;
constexpr short kSamKeyMode = 4;
// A master key load carries the clear key after the key-number byte.
constexpr SecretSpan kMasterKeyField[] = {{.offset = 2}};

bool PlainMasterKeyNumber(short number) { return number >= 0x00 && number <= 0x0F; }
bool VerifiedMasterKeyNumber(short number) { return number >= 0x40 && number <= 0x4F; }
bool PlainWorkKeyNumber(short number) { return number >= 0 && number <= 3; }
bool VerifiedWorkKeyNumber(short number) { return number >= 0x40 && number <= 0x7F; }

bool KeyLengthValid(const char *key) { return std::strlen(key) % kKeyUnitDigits == 0; }

// The verified number of a working key is 0x40 + 4 * master key + working key.
int WorkKeyNumberToSend(short masterKey, short keyNo) {
    return VerifiedWorkKeyNumber(keyNo) ? keyNo - (4 * masterKey + 0x40) : keyNo;
}

// A verified download is answered with the key's check value (a pad may
// give more of it than the first four bytes kept); a plain one with nothing,
// or with the check value when the pad is set to give it.
ReplyShape CheckValueShape(bool verified) {
    ReplyShape shape = ReplyShape::AtLeast(kCheckValueDigits);
    shape.orNone = !verified;
    return shape;
}

void SetCheckValue(char *cpExChk, const std::string &reply) {
    CopyOut(cpExChk, kCheckValueBuffer, std::string_view(reply).substr(0, kCheckValueDigits));
}

// One block under a single or double-length key; empty when a length is wrong.
std::string EncryptBlock(std::string_view dataHex, std::string_view keyHex) {
    return DesEcbHex(dataHex, keyHex, true);
}

// ---- The SAM-card-assisted download -----------------------------------------

struct SamDownload {
    short result;
    std::string keyText;  // the key for the pad, under the transit master key
};

struct WorkKeyCall {
    short masterKey;
    short keyNo;
    const char *key;
};

// The challenge and the key transformation fail with this line...
void LogSamStepFailed(short result, const WorkKeyCall &call) {
    CallLog(kLevelFirstFamily,
            Format("QX_EPP_PinLoadWorkKey:\t|   %d\t| [iKMode=%d],[iMKeyNo=0x%02X],[iKeyNo=0x%02X],[lpKey=%s]|\n",
                   result, kSamKeyMode, call.masterKey, call.keyNo, call.key));
}

// ...the external authentication with this one, without the bar before the result.
void LogSamAuthenticationFailed(const WorkKeyCall &call) {
    CallLog(kLevelFirstFamily,
            Format("QX_EPP_PinLoadWorkKey:\t%d\t| [iKMode=%d],[iMKeyNo=0x%02X],[iKeyNo=0x%02X],[lpKey=%s]|\n",
                   kSamStepB, kSamKeyMode, call.masterKey, call.keyNo, call.key));
}

// One APDU through the pad to the card: the result and the card's response,
// which may hold a key in the clear.
short SendApdu(const std::string &apdu, SecretText &response) {
    char buffer[kMaxReplyChars + 1] = {};
    const short result = ICControl(apdu.c_str(), buffer);
    response.assign(buffer);
    WipeMemory(buffer, sizeof buffer);
    return result;
}

// The library proves itself to the card with the SAM host key, has the card
// transform the caller's key for master key `masterKey`, puts the transit
// master key into that slot and encrypts the card's output under it.
SamDownload RunSamDownload(const WorkKeyCall &call) {
    SecretText response;
    if (SendApdu(Format("%02X%02X000008", apdu::kClass, apdu::kGetChallenge), response) != kOk) {
        LogSamStepFailed(kSamStepA, call);
        return {kSamStepA, {}};
    }
    const std::string challenge(response.view().substr(0, kKeyUnitDigits));

    const SecretText hostKey = Reported(platform::ReadLibrarySetting, "SamHostKey", "404142434445464748494A4B4C4D4E4F");
    const std::string cryptogram = EncryptBlock(challenge, hostKey);
    const std::string authenticate =
        Format("%02X%02X000008%s", apdu::kClass, apdu::kExternalAuthenticate, cryptogram.c_str());
    if (SendApdu(authenticate, response) != kOk || !response.view().starts_with("9000")) {
        LogSamAuthenticationFailed(call);
        return {kSamStepB, {}};
    }

    const std::string transform =
        Format("%02X%02X01%02X08%s", apdu::kClass, apdu::kKeyTransformation, call.masterKey, call.key);
    if (SendApdu(transform, response) != kOk || response.size() <= 4) {
        LogSamStepFailed(kSamStepB, call);
        return {kSamStepB, {}};
    }
    const SecretText cardOutput(response.view().substr(0, kKeyUnitDigits));

    const SecretText transitKey = Reported(platform::ReadLibrarySetting, "TransitMasterKey", "1C2B3A4958677685");
    char unusedCheckValue[kCheckValueBuffer] = {};
    const short loaded = PinLoadMasterKey(1, call.masterKey, transitKey.c_str(), unusedCheckValue);
    if (loaded != kOk) {
        CallLog(kLevelFirstFamily,
                Format("QX_EPP_PinLoadWorkKey:\t|   %d\t| [iKMode=%d],[iMKeyNo=0x%02X],[iKeyNo=0x%02X],"
                       "[lpKey=%s]\t|\t[cpExChk=%s]\t|\n",
                       loaded, kSamKeyMode, call.masterKey, call.keyNo, call.key, ""));
        return {loaded, {}};
    }
    return {kOk, EncryptBlock(cardOutput, transitKey)};
}

int WorkKeyLengthMode(std::size_t digits) {
    switch (digits) {
    case 16: return 1;
    case 32: return 2;
    case 48: return 3;
    default: return 0;
    }
}

}  // namespace

short PinLoadMasterKey(short keyMode, short keyNo, const char *lpKey, char *cpExChk) {
    if (lpKey != nullptr && IsHexText(lpKey) != kOk) return kNotHex;

    const bool verified = VerifiedMasterKeyNumber(keyNo);
    const bool numberAccepted = verified || PlainMasterKeyNumber(keyNo);
    // The parameters go out before the arguments are checked; one the pad
    // did not take ends the call once the arguments are found right.
    short setUp = verified ? SetDesPara(QX_EPP_PARA_CHECK_VALUES, QX_EPP_CHECK_EVERY_DOWNLOAD) : kOk;
    if (numberAccepted && setUp == kOk) setUp = SetMasterKeyMode(keyMode);

    const std::string shownKey = lpKey != nullptr ? MaskedKey(lpKey) : "NULL";
    if (lpKey == nullptr || cpExChk == nullptr || !KeyLengthValid(lpKey) || !numberAccepted) {
        CallLog(kLevelFirstFamily,
                Format("QX_EPP_PinLoadMasterKey:|   1\t| [iKMode=%d],[iKeyNo=0x%02X],[lpKey=%s]\t|\n",
                       keyMode, keyNo, shownKey.c_str()));
        return kBadArgument;
    }

    // The payload carries the clear key: it lives in wiping memory only.
    SecretText payload(Format("%02X", keyNo));
    payload.append(lpKey);
    std::string reply;
    short result = setUp;
    if (result == kOk) {
        result = ExchangeCommand(command::kLoadMasterKey, static_cast<int>(payload.size() / 2), payload, reply,
                                 kLoadSeconds, CheckValueShape(verified), {.request = kMasterKeyField});
    }
    SetCheckValue(cpExChk, verified ? reply : std::string());

    if (verified) {
        CallLog(kLevelFirstFamily,
                Format("QX_EPP_PinLoadMasterKey:|   %d\t| [iKMode=%d],[iKeyNo=0x%02X],[lpKey=%s]\t|\t"
                       "[cpExChk=%s]\t|\n",
                       result, keyMode, keyNo, shownKey.c_str(), cpExChk));
    } else {
        CallLog(kLevelFirstFamily,
                Format("QX_EPP_PinLoadMasterKey:|   %d\t| [iKMode=%d],[iKeyNo=0x%02X],[lpKey=%s]\t|\t"
                       "[cpExChk=NULL]\t|\n",
                       result, keyMode, keyNo, shownKey.c_str()));
    }
    return result;
}

short PinLoadWorkKey(short keyMode, short masterKey, short keyNo, const char *lpKey, char *cpExChk) {
    SetCheckValue(cpExChk, "");

    const bool verified = VerifiedWorkKeyNumber(keyNo);
    const WorkKeyCall call{masterKey, keyNo, lpKey != nullptr ? lpKey : "NULL"};
    const auto logParameterError = [&] {
        CallLog(kLevelFirstFamily,
                Format("QX_EPP_PinLoadWorkKey:\t|   1\t| [iKMode=%d],[iMKeyNo=0x%02X],[iKeyNo=0x%02X],"
                       "[lpKey=%s]|\n",
                       keyMode, masterKey, keyNo, call.key));
    };
    if (lpKey == nullptr || cpExChk == nullptr) {
        logParameterError();
        return kBadArgument;
    }
    if (IsHexText(lpKey) != kOk) return kNotHex;

    // Through the SAM card a verified number must name a key of this master key.
    const int numberInSlot = WorkKeyNumberToSend(masterKey, keyNo);
    const bool samNumberForeign = keyMode == kSamKeyMode && verified && (numberInSlot < 0 || numberInSlot > 3);
    const bool wrongArguments = keyMode < 0 || keyMode > 4 || masterKey < 0 || masterKey > 15 ||
                                !(verified || PlainWorkKeyNumber(keyNo)) || samNumberForeign;
    if (wrongArguments || !KeyLengthValid(lpKey)) {
        logParameterError();
        return kBadArgument;
    }

    short result = verified ? SetDesPara(QX_EPP_PARA_CHECK_VALUES, QX_EPP_CHECK_EVERY_DOWNLOAD) : kOk;

    std::string keyText = lpKey;
    int numberSent = keyNo;
    if (result == kOk && keyMode == kSamKeyMode) {
        const SamDownload sam = RunSamDownload(call);
        if (sam.result != kOk) return sam.result;
        keyText = sam.keyText;
        numberSent = numberInSlot;
    }
    if (result == kOk) result = SetMasterKeyMode(keyMode);

    const std::string payload = Format("%02X%02X%s", masterKey, numberSent, keyText.c_str());
    std::string reply;
    // A parameter the pad did not take ends the call: nothing more is sent.
    const bool setUp = result == kOk;
    if (setUp) {
        result = ExchangeCommand(command::kLoadWorkKey, static_cast<int>(payload.size() / 2), payload, reply,
                                 kLoadSeconds, CheckValueShape(verified));
    }
    if (verified) {
        SetCheckValue(cpExChk, reply);
        CallLog(kLevelFirstFamily,
                Format("QX_EPP_PinLoadWorkKey:\t|   %d\t| [iKMode=%d],[iMKeyNo=0x%02X],[iKeyNo=0x%02X],"
                       "[lpKey=%s]\t|\t[cpExChk=%s]\t|\n",
                       result, keyMode, masterKey, keyNo, lpKey, cpExChk));
    } else {
        CallLog(kLevelFirstFamily,
                Format("QX_EPP_PinLoadWorkKey:\t|   %d\t| [iKMode=%d],[iMKeyNo=0x%02X],[iKeyNo=0x%02X],"
                       "[lpKey=%s]\t|\t[cpExChk=NULL]\t|\n",
                       result, keyMode, masterKey, keyNo, lpKey));
    }
    if (setUp) SetWorkKeyMode(WorkKeyLengthMode(std::strlen(lpKey)));
    return result;
}

}  // namespace qx

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinLoadMasterKey(int iKMode, int iKeyNo, const char *lpKey,
                                                        char *cpExChk) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinLoadMasterKey(qx::Arg16(iKMode), qx::Arg16(iKeyNo), lpKey, cpExChk);
}

QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinLoadWorkKey(int iKMode, int iMKeyNo, int iKeyNo,
                                                      const char *lpKey, char *cpExChk) {
    const qx::CallScope scope(qx::kLevelFirstFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    return qx::PinLoadWorkKey(qx::Arg16(iKMode), qx::Arg16(iMKeyNo), qx::Arg16(iKeyNo), lpKey, cpExChk);
}

}  // extern "C"
