// SPDX-License-Identifier: Apache-2.0
// The second family's key-loading, data and MAC calls: a fixed composition
// of the key, data and MAC calls of the first family, with a line of their
// own at level 2.

#include <cstring>
#include <optional>
#include <string>

#include "QX_EPP_API.h"
#include "base/hex.h"
#include "calls/call_log.h"
#include "calls/call_scope.h"
#include "commands/arg16.h"
#include "commands/call_args.h"
#include "commands/command_calls.h"
#include "crypto/crypto_calls.h"
#include "link/exchange.h"

namespace {

// nMKeyNo -1 asks for a master key rather than a working key.
constexpr short kLoadMasterKey = -1;

// A caller's text taken before an output that may overlap it is written;
// nothing for a missing one.
std::optional<std::string> CopyOf(const char *text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}
const char *TextOf(const std::optional<std::string> &text) { return text ? text->c_str() : nullptr; }

// A key in the clear shows one '*' per character.
std::string Masked(const char *key) {
    return key != nullptr ? std::string(std::strlen(key), '*') : std::string("(null)");
}

}  // namespace

extern "C" {

QX_EPP_EXPORT short QX_EPP_CALL NBQX_DownloadKey(int nKeyNo, int nMKeyNo, int iKMode, const char *lpValue,
                                                 char *lpExKCV) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short key = qx::Arg16(nKeyNo), master = qx::Arg16(nMKeyNo), mode = qx::Arg16(iKMode);
    if (lpExKCV == nullptr) return qx::kBadArgument;
    qx::EmptyFirstFourBytes(lpExKCV);
    const bool loadsMaster = master == kLoadMasterKey;
    const short result = loadsMaster ? qx::PinLoadMasterKey(mode, key, lpValue, lpExKCV)
                                     : qx::PinLoadWorkKey(mode, master, key, lpValue, lpExKCV);
    // A working key travels encrypted under its master key and is shown as
    // passed; a master key is in the clear and is masked.
    const std::string shown = loadsMaster ? Masked(lpValue) : qx::TextOrNull(lpValue);
    qx::CallLog(qx::kLevelSecondFamily,
                qx::Format("NBQX_DownloadKey:\t%d\t| [nKeyNo=%d],[nMKeyNo=%d],[iKMode=%d],[lpValue=%s]\t|\t"
                           "[lpExKCV=%s] |",
                           result, key, master, mode, shown.c_str(), lpExKCV));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_En_Decrypt(int nMKeyNo, int nWKeyNo, int iKMode, int nMode, const char *lpValue,
                                                char *lpExValue, int nType) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short master = qx::Arg16(nMKeyNo), work = qx::Arg16(nWKeyNo), mode = qx::Arg16(iKMode);
    const short chaining = qx::Arg16(nMode), type = qx::Arg16(nType);
    if (lpExValue == nullptr) return qx::kBadArgument;
    // The output is emptied first, and it may be the input itself: the data
    // is taken before.
    const std::optional<std::string> data = CopyOf(lpValue);
    qx::EmptyFirstFourBytes(lpExValue);

    // Activates with the working-key number for both numbers, as
    // applications written against this call expect.
    short result = qx::ActivWorkPin(work, work);
    if (result == qx::kOk) {
        result = type != 0 ? qx::PinAdd(mode, chaining, TextOf(data), lpExValue)
                           : qx::PinUnAdd(mode, chaining, TextOf(data), lpExValue);
    }
    qx::CallLog(qx::kLevelSecondFamily,
                qx::Format("NBQX_En_Decrypt:\t%d\t| [nMKeyNo=%d],[nWKeyNo=%d],[iKMode=%d],[nType=%d],[nMode=%d],"
                           "[lpValue=%s]\t|\t[lpExValue=%s |",
                           result, master, work, mode, type, chaining, qx::TextOrNull(TextOf(data)), lpExValue));
    return result;
}

QX_EPP_EXPORT short QX_EPP_CALL NBQX_MAC(int nMKeyNo, int nWKeyNo, int iKMode, int nMacMode, const char *lpValue,
                                         char *lpExMac, int nType) {
    const qx::CallScope scope(qx::kLevelSecondFamily, __func__);
    if (scope.refused()) return qx::kReentered;
    const short master = qx::Arg16(nMKeyNo), work = qx::Arg16(nWKeyNo), mode = qx::Arg16(iKMode);
    const short macMode = qx::Arg16(nMacMode), type = qx::Arg16(nType);
    if (lpExMac == nullptr) return qx::kBadArgument;
    // As for the data calls: the output may overlap the input.
    const std::optional<std::string> data = CopyOf(lpValue);
    qx::EmptyFirstFourBytes(lpExMac);

    short result = qx::ActivWorkPin(work, work);
    if (result == qx::kOk) {
        if (type != 0 || !data) {
            result = qx::PinCalMAC(mode, macMode, TextOf(data), lpExMac);
        } else {
            // Plain text: the MAC runs over the hex text of its bytes.
            const std::string hex =
                qx::BytesToHex(reinterpret_cast<const std::uint8_t *>(data->data()), static_cast<int>(data->size()));
            result = qx::PinCalMAC(mode, macMode, hex.c_str(), lpExMac);
        }
    }
    qx::CallLog(qx::kLevelSecondFamily,
                qx::Format("NBQX_MAC:\t%d\t| [nMKeyNo=%d],[nWKeyNo=%d],[iKMode=%d],[nType=%d],[nMacMode=%d],"
                           "[lpValue=%s]\t|\t[lpExMac=%s |",
                           result, master, work, mode, type, macMode, qx::TextOrNull(TextOf(data)), lpExMac));
    return result;
}

}  // extern "C"
