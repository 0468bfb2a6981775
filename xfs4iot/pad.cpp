// SPDX-License-Identifier: Apache-2.0
#include "pad.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <QX_EPP_API.h>

namespace xfs4iot {
namespace {

// Wraps calls into the pad's library and turns their results into outcomes for a client, with hex,
// Base64 and wiping helpers beside them. OutcomeOf and LineLost raise this flag when the line may
// be gone, and it stays up until ClearLineSuspect. It is thread-local, so it must be read and
// cleared on the thread that made the library calls; another thread sees its own copy.
thread_local bool lineSuspect = false;

}  // namespace

// A closed keypad keeps the digits for one block, so the block is read and
// thrown away. When the pad gives no block (fewer than 4 digits, or no account
// number or key to build one with yet), it keeps them: opening plain-text mode,
// closed again at once, makes it forget them.
bool DropEntry() {
    const short closed = QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
    char dropped[32] = {};
    const short read = QX_EPP_PinReadPin(0, dropped);
    // The block comes from the digits entered, so the buffer is wiped before the result is even
    // looked at.
    OPENSSL_cleanse(dropped, sizeof dropped);
    if (read == 0) return closed == 0;
    const short plain = QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PLAIN);
    // The closing call stands first so that it runs even when opening plain-text mode failed.
    return QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED) == 0 && plain == 0;
}

bool PadAnswers() {
    char version[32] = {}, serial[32] = {}, further[16] = {};
    return QX_EPP_PinReadVersion(version, serial, further) == 0;
}

void LineLost() {
    QX_EPP_CloseCom();
    lineSuspect = true;
}

Outcome NoPin() { return CommandError("noPin", "no PIN to read: none was entered on this connection, or it is gone"); }

// Besides choosing the outcome, -2, -7 and -8 raise the suspect flag, so a result that skips this
// function does not prompt a check of the line. An unlisted result becomes hardwareError but
// leaves the flag alone.
Outcome OutcomeOf(short result, const char *call) {
    const std::string why = std::string(call) + ": " + QX_EPP_ResultText(result);
    switch (result) {
    case 0:
    case 100:
    case 200: return {};
    case -1:
    case -6:
    case -9:
    case 6: return Fail("invalidData", why);
    case -2:
    case -7:
        lineSuspect = true;
        return Fail("deviceNotReady", why);
    case -8:
        lineSuspect = true;
        return Fail("hardwareError", why);
    case -5: return CommandError("accessDenied", why);
    case 3: return CommandError("keyNoValue", why);
    case 4: return NoPin();
    case 7: return CommandError("noMedia", why);
    case -10:
    case 5: return Fail("internalError", why);
    default: return Fail("hardwareError", why);
    }
}

short RestorePadSettings() { return QX_EPP_SetDesPara(QX_EPP_PARA_CHECK_VALUES, QX_EPP_CHECK_EVERY_DOWNLOAD); }

bool LineSuspect() { return lineSuspect; }
void ClearLineSuspect() { lineSuspect = false; }

std::string ToHex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Expects hex digits in pairs: std::stoi throws on a pair it cannot read as a number, and an odd
// last digit is ignored.
std::string FromHex(const std::string &hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

bool DecodeBase64(const std::string &text, std::string &bytes) {
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || padding)) return false;
    }
    std::string decoded(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                                       reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes: for "QQ==" it returns 3, the two '=' are taken
    // off, and one byte remains.
    size_t padded = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padded;
    decoded.resize(static_cast<size_t>(length) - padded);
    bytes = std::move(decoded);
    return true;
}

std::string EncodeBase64(const std::string &bytes) {
    // The extra byte is for the terminator that EVP_EncodeBlock writes: one input byte needs 4 +
    // 1, and the resize below drops the last.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                       reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

void Wipe(std::string &secret) {
    // Must come before clear(), which sets the length to zero but need not overwrite the
    // characters.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace xfs4iot
