// SPDX-License-Identifier: Apache-2.0
#include "pad/pad.h"

#include <openssl/crypto.h>

#include <QX_EPP_API.h>

#include "pad/keys.h"
#include "protocol/encoding.h"

namespace xfs4iot {
namespace {

// The same code also means a reply that never came: outcome() treats it as a line in doubt, while
// lookForKey() reads it as plain silence, because a poll that ends without a key is normal.
constexpr short kNoKeyInTime = QX_EPP_E_NO_REPLY;  // what a key poll answers when no key came in its time
constexpr int kCpuCard = 0x88;

// The library takes a plain function and a context pointer, so `hook` has to be the address of a
// live std::function<void()>. An empty one would throw std::bad_function_call from inside the
// library's call.
void QX_EPP_CALL RunHook(void *hook) { (*static_cast<std::function<void()> *>(hook))(); }
void QX_EPP_CALL RunLineHook(const char *line, void *hook) {
    (*static_cast<std::function<void(std::string_view)> *>(hook))(line ? line : "");
}

// Closed leaves the switch for the last return, so a value outside the enum also closes the keypad
// rather than opening it.
int KeypadCode(KeypadMode mode) {
    switch (mode) {
    case KeypadMode::Pin: return QX_EPP_KEYPAD_PIN;
    case KeypadMode::Plain: return QX_EPP_KEYPAD_PLAIN;
    case KeypadMode::Closed: break;
    }
    return QX_EPP_KEYPAD_CLOSED;
}

int FormatCode(PinFormat format) {
    switch (format) {
    case PinFormat::Iso1: return QX_EPP_PIN_ISO1;
    case PinFormat::Iso3: return QX_EPP_PIN_ISO3;
    case PinFormat::Ibm3624: return QX_EPP_PIN_IBM3624;
    case PinFormat::Iso0: break;
    }
    return QX_EPP_PIN_ISO0;
}

// The key-loading mode for a key of this many bytes (1, 2, 3).
// The key-loading mode for a key of this many bytes (1, 2, 3).
int LoadMode(int lengthBytes) { return lengthBytes <= 8 ? 1 : lengthBytes <= 16 ? 2 : 3; }

// The key kind the library's data, MAC and PIN calls take for this key.
int KindOf(const KeyEntry &key) { return (key.slot.isMaster() ? 3 : 0) + LoadMode(key.lengthBytes); }

// The MAC algorithm follows the key's usage: M0 CBC-MAC under the whole
// double key, M1 single DES (X9.9), M3 the retail MAC (X9.19).
int MacModeOf(const KeyEntry &key) { return key.usage == "M0" ? 5 : 1; }

// Empty when the library refuses the call. The path is requested because the call fills both
// buffers, and is then dropped.
std::string LibraryVersion() {
    char path[128] = {}, version[32] = {};
    return QX_EPP_GetDLLVersion(path, version) == QX_EPP_OK ? version : "";
}

}  // namespace

// Stricter than outcome(), which also accepts the two key-switch answers as success; switchKey()
// therefore turns the wanted one into 0 before returning it.
bool PadResult::ok() const { return code_ == QX_EPP_OK; }
// The same three codes make outcome() mark the line suspect.
bool PadResult::mayHaveActed() const { return code_ == QX_EPP_E_OPEN_FAILED || code_ == QX_EPP_E_NOT_SENT || code_ == QX_EPP_E_NO_REPLY; }
bool PadResult::portMissing() const { return code_ == QX_EPP_E_OPEN_FAILED; }
bool PadResult::noValue() const { return code_ == QX_EPP_E_STATUS_A4; }
bool PadResult::noCard() const { return code_ == QX_EPP_E_STATUS_E0; }

Pad::Pad(PadLine line) : line_(line), libraryVersion_(LibraryVersion()) {}

// The library is handed the addresses of the two members, not copies, so the functions are stored
// before the hooks are set, and unwatch() has to run before this Pad is destroyed.
void Pad::watch(std::function<void()> idle, std::function<void(std::string_view)> frame) {
    idle_ = std::move(idle);
    frame_ = std::move(frame);
    QX_EPP_SetIdleHook(RunHook, &idle_);
    QX_EPP_SetTraceHook(RunLineHook, &frame_);
}

void Pad::unwatch() {
    QX_EPP_SetIdleHook(nullptr, nullptr);
    QX_EPP_SetTraceHook(nullptr, nullptr);
}

// Closing first lets this be called again after a lost line, whatever state the port was left in.
// `identity` is written only when the pad has answered, so a failed attempt leaves the caller's
// value as it was.
PadResult Pad::connect(PadIdentity &identity) {
    QX_EPP_CloseCom();
    short result = QX_EPP_OpenCom(line_.port, line_.baud);
    char version[32] = {}, serial[32] = {}, further[16] = {};
    if (result == QX_EPP_OK) result = QX_EPP_PinReadVersion(version, serial, further);
    if (result != QX_EPP_OK) {
        QX_EPP_CloseCom();
        return PadResult(result);
    }
    identity = {version, serial};
    return PadResult(result);
}

void Pad::close() { QX_EPP_CloseCom(); }

// Reports only: it neither marks the line suspect nor closes the port. Worker::checkLine() does
// the closing when this is false.
bool Pad::answers() {
    char version[32] = {}, serial[32] = {}, further[16] = {};
    return QX_EPP_PinReadVersion(version, serial, further) == QX_EPP_OK;
}

// The suspect mark makes the worker run its line check once the current command has ended.
void Pad::lineLost() {
    QX_EPP_CloseCom();
    lineSuspect_ = true;
}

// More than a translation: it also sets lineSuspect_ and deviceFault_, which the worker looks at
// after the command. A result that is never passed through here leaves neither mark behind.
Outcome Pad::outcome(PadResult result, const char *call) {
    const std::string why = std::string(call) + ": " + QX_EPP_ResultText(result.code_);
    switch (result.code_) {
    case QX_EPP_OK:
    case QX_EPP_OK_KEY_BLOCKED:
    case QX_EPP_OK_KEY_ENABLED: return {};
    case QX_EPP_E_BAD_ARGUMENT:
    case QX_EPP_E_NOT_HEX:
    case QX_EPP_E_PIN_SETTINGS_REFUSED:
    case QX_EPP_E_STATUS_D5: return Fail("invalidData", why);
    case QX_EPP_E_OPEN_FAILED:
    case QX_EPP_E_NOT_SENT:
        lineSuspect_ = true;
        return Fail("deviceNotReady", why);
    case QX_EPP_E_NO_REPLY:
        lineSuspect_ = true;
        return Fail("hardwareError", why);
    case QX_EPP_E_SAM_REFUSED: return DeviceError("accessDenied", why);
    case QX_EPP_E_STATUS_A4: return DeviceError("keyNoValue", why);
    case QX_EPP_E_STATUS_B5: return NoPin();
    case QX_EPP_E_STATUS_E0: return DeviceError("noMedia", why);
    case QX_EPP_E_REENTERED:
    case QX_EPP_E_STATUS_C4: return Fail("internalError", why);
    case QX_EPP_E_NO_START_BYTE:
    case QX_EPP_E_STATUS_F0:
    case QX_EPP_E_STATUS_F1:
    case QX_EPP_E_STATUS_F2:
    case QX_EPP_E_STATUS_F3:
    case QX_EPP_E_STATUS_F4:
    case QX_EPP_E_STATUS_F5:
    case QX_EPP_E_STATUS_F6:
    case QX_EPP_E_STATUS_F7:
        // Kept until takeDeviceFault() collects it; a second fault before then replaces the first.
        deviceFault_ = why;  // the pad itself is in trouble
        return Fail("hardwareError", why);
    default: return Fail("hardwareError", why);
    }
}

PadResult Pad::restoreSettings() {
    return PadResult(QX_EPP_SetDesPara(QX_EPP_PARA_CHECK_VALUES, QX_EPP_CHECK_EVERY_DOWNLOAD));
}

PadResult Pad::reset(bool clearKeys) { return PadResult(QX_EPP_PinInitialization(clearKeys ? 1 : 0)); }

PadResult Pad::setKeypad(KeypadMode mode) { return PadResult(QX_EPP_OpenKeyVoic(KeypadCode(mode))); }

// The pad toggles the key and says what it is now, so a second toggle undoes a wrong guess.
PadResult Pad::switchKey(int code, bool blocked) {
    const short wanted = blocked ? QX_EPP_OK_KEY_BLOCKED : QX_EPP_OK_KEY_ENABLED;
    short result = QX_EPP_OpenKeyVoic(code + QX_EPP_KEY_SWITCH);
    if (result == QX_EPP_OK_KEY_BLOCKED || result == QX_EPP_OK_KEY_ENABLED) {
        // Asked to block a key that is already blocked, the first toggle answers "enabled", which
        // is not what was wanted, and this second one brings it back to "blocked". If the answer
        // is still the wrong one, its code is returned and ok() is false.
        if (result != wanted) result = QX_EPP_OpenKeyVoic(code + QX_EPP_KEY_SWITCH);
        return PadResult(result == wanted ? 0 : result);
    }
    return PadResult(result);
}

// PIN mode 0: the block's format is chosen when it is read.
PadResult Pad::startPinEntry(int maxLength, int seconds) {
    // The keypad is put into PIN mode before the entry is started, and the entry-started callback
    // runs only when both calls succeeded, so the worker never times an entry that did not begin.
    short result = QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PIN);
    if (result == QX_EPP_OK) result = QX_EPP_PinStartAdd(maxLength, 1, 0, 0, seconds);
    if (result == QX_EPP_OK && entryStarted_) entryStarted_();
    return PadResult(result);
}

KeyLook Pad::lookForKey(int sliceMs) {
    char key[4] = {};
    const short result = QX_EPP_PinReportPressed(key, sliceMs);
    // Without the cast, a code of 0x80 or more would turn negative where char is signed: 0x80
    // would become -128 instead of 128.
    const int report = static_cast<unsigned char>(key[0]);
    // A plain memset could be optimised away here, since the buffer is not read again.
    OPENSSL_cleanse(key, sizeof key);  // a digit, in plain-text mode
    if (result == QX_EPP_OK) return report == QX_EPP_KEY_REPLY_END ? KeyLook{KeyLook::Heard} : KeyLook{KeyLook::Key, report};
    // Silent does not prove that the pad is still there, as a dead line can give the same code; a
    // long silence has to be settled with answers().
    return result == kNoKeyInTime ? KeyLook{} : KeyLook{KeyLook::Failed};
}

// A closed keypad keeps the digits for one block, so the block is read and
// thrown away. When the pad gives no block (fewer than 4 digits, or no account
// number or key to build one with yet), it keeps them: opening plain-text mode,
// closed again at once, makes it forget them.
bool Pad::dropEntry() {
    const short closed = QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
    char dropped[32] = {};
    const short read = QX_EPP_PinReadPin(0, dropped);
    OPENSSL_cleanse(dropped, sizeof dropped);
    // With the block read, the digits are gone, so only the closing of the keypad is left to
    // decide the result.
    if (read == QX_EPP_OK) return closed == QX_EPP_OK;
    const short plain = QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PLAIN);
    // The closing call stands first in the condition so that it runs even when opening plain-text
    // mode failed; with the operands swapped, the keypad could be left open.
    return QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED) == QX_EPP_OK && plain == QX_EPP_OK;
}

// Format, account number and key are all set before the read, because the pad builds the block
// from them. The first failure skips the remaining steps and leaves `block` untouched.
PadResult Pad::readPinBlock(PinFormat format, const std::string &account, const KeyEntry &key, std::string &block) {
    short result = QX_EPP_SetDesPara(QX_EPP_PARA_PIN_FORMAT, FormatCode(format));
    if (result == QX_EPP_OK && !account.empty()) result = QX_EPP_PinLoadCardNo(account.c_str());
    if (result == QX_EPP_OK) result = selectKey(key).code_;
    char read[32] = {};
    // The kind tells master from working key as well as the length: a 16-byte working key gives 2,
    // a 16-byte master 3 + 2 = 5.
    if (result == QX_EPP_OK) result = QX_EPP_PinReadPin(KindOf(key), read);
    if (result == QX_EPP_OK) block = read;
    OPENSSL_cleanse(read, sizeof read);
    return PadResult(result);
}

// The data, MAC and PIN calls name a key's kind but not its slot, so this has to come right before
// each of them. A master has no working number and passes 0.
PadResult Pad::selectKey(const KeyEntry &key) {
    return PadResult(QX_EPP_ActivWorkPin(key.slot.master, key.slot.isMaster() ? 0 : key.slot.working));
}

PadResult Pad::checkBlock(const KeyEntry &key, std::string &block) {
    short result = selectKey(key).code_;
    char encrypted[32] = {};
    if (result == QX_EPP_OK) result = QX_EPP_PinAdd(KindOf(key), 0, "0000000000000000", encrypted);
    // Sixteen hex digits are the one 8-byte block that was encrypted.
    if (result == QX_EPP_OK) block.assign(encrypted, 16);
    return PadResult(result);
}

PadResult Pad::loadKey(const KeyLoad &load, const std::string &keyHex) {
    const KeySlot &slot = load.slot;
    const int mode = LoadMode(load.lengthBytes);
    char check[16] = {};
    if (slot.isMaster()) {
        // A master under its old value is loaded in the verified form, numbered from 0x40.
        return PadResult(QX_EPP_PinLoadMasterKey(mode, load.clear ? slot.master : 0x40 + slot.master, keyHex.c_str(), check));
    }
    // Master 2 with working key 1 gives 0x40 + 8 + 1 = 0x49. Each master has four numbers, so a
    // working number above 3 would run into those of the next master. `clear` plays no part here.
    return PadResult(QX_EPP_PinLoadWorkKey(mode, slot.master, 0x40 + 4 * slot.master + slot.working, keyHex.c_str(), check));
}

PadResult Pad::overwrite(const KeyEntry &key, int masterBytes) {
    std::string random = RandomKeyHex(key.lengthBytes);
    char check[16] = {};
    short result;
    if (key.slot.isMaster()) {
        result = QX_EPP_PinLoadMasterKey(LoadMode(key.lengthBytes), key.slot.master, random.c_str(), check);
    } else {
        // The mode follows the master's length, not the key's, because the pad decrypts the random
        // text under the master before storing it.
        result = QX_EPP_PinLoadWorkKey(LoadMode(masterBytes), key.slot.master, key.slot.working, random.c_str(), check);
    }
    // For a master this text is the very value now in the slot, so it is wiped whether or not the
    // load succeeded.
    Wipe(random);
    return PadResult(result);
}

PadResult Pad::crypt(const KeyEntry &key, bool encrypt, bool cbc, const std::string &hex, std::string &out) {
    // `hex` and `out` must be different strings, as this line would erase the input. The extra
    // character is room for a terminating null: 32 digits get a buffer of 33, cut back to 32
    // below. After a failure `out` still has that length, so the result must be checked before it
    // is used.
    out.assign(hex.size() + 1, '\0');
    short result = selectKey(key).code_;
    const int chaining = cbc ? 1 : 0;
    if (result == QX_EPP_OK) {
        result = encrypt ? QX_EPP_PinAdd(KindOf(key), chaining, hex.c_str(), out.data())
                         : QX_EPP_PinUnAdd(KindOf(key), chaining, hex.c_str(), out.data());
    }
    out.resize(hex.size());
    return PadResult(result);
}

PadResult Pad::mac(const KeyEntry &key, const std::string &hex, std::string &out) {
    short result = selectKey(key).code_;
    char mac[32] = {};
    if (result == QX_EPP_OK) result = QX_EPP_PinCalMAC(KindOf(key), MacModeOf(key), hex.c_str(), mac);
    // Unlike crypt(), a failure leaves `out` as it was.
    if (result == QX_EPP_OK) out = mac;
    return PadResult(result);
}

// The pad acts on its current slot, so every chip command selects its own first.
PadResult Pad::selectSlot(int icSlot) { return PadResult(QX_EPP_SetICType(icSlot, kCpuCard)); }

PadResult Pad::chipPowerOn(int icSlot, std::string &answerHex) {
    short result = selectSlot(icSlot).code_;
    char answer[512] = {};
    if (result == QX_EPP_OK) result = QX_EPP_ICOnPower(answer);
    if (result == QX_EPP_OK) answerHex = answer;
    return PadResult(result);
}

PadResult Pad::chipPowerOff(int icSlot) {
    const short result = selectSlot(icSlot).code_;
    // When the slot could not be selected, no power-off is sent, since it would reach the chip in
    // whichever slot is current.
    return PadResult(result == QX_EPP_OK ? QX_EPP_ICDownPower() : result);
}

PadResult Pad::chipExchange(int icSlot, const std::string &apduHex, std::string &responseHex) {
    short result = selectSlot(icSlot).code_;
    char response[512] = {};
    if (result == QX_EPP_OK) result = QX_EPP_ICControl(apduHex.c_str(), response);
    if (result == QX_EPP_OK) responseHex = response;
    return PadResult(result);
}

// Stops at the first key that cannot be blocked, so the caller has to check result() before
// relying on the block. During a PIN entry, keys that are not PIN keys are passed over.
KeyBlock::KeyBlock(Pad &pad, const ActiveKeys &active, bool pinEntry) : pad_(pad) {
    for (const auto &key : PadKeys()) {
        if ((pinEntry && !key.pinKey) || active.count(key.name)) continue;
        result_ = pad_.switchKey(key.code, true);
        // The object still counts as constructed after this return, so the destructor runs and
        // unblocks the keys recorded so far.
        if (!result_.ok()) return;
        blocked_.push_back(key.code);
    }
}

KeyBlock::~KeyBlock() {
    // A destructor has no way to report a failure, so the answers are dropped. The Pad must
    // outlive this object.
    for (int code : blocked_) pad_.switchKey(code, false);
}

Outcome NoPin() { return DeviceError("noPin", "no PIN to read: none was entered on this connection, or it is gone"); }

}  // namespace xfs4iot
