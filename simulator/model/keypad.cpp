// SPDX-License-Identifier: Apache-2.0
#include "qxsim/keypad.h"

#include "des_ops.h"
#include "qxsim/pin_block.h"

#include <algorithm>

namespace qxsim {
namespace {

constexpr std::uint8_t kDefaultKeyCodes[kKeyCount] = {
    '1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '0', QX_EPP_KEY_DOT,
    QX_EPP_KEY_CANCEL, QX_EPP_KEY_CORRECT, QX_EPP_KEY_CONFIRM, QX_EPP_KEY_BLANK,
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};

// What the PIN entry sends for a key.
constexpr std::uint8_t kReportDigit = QX_EPP_KEY_DIGIT, kReportConfirm = QX_EPP_KEY_CONFIRM,
                       kReportCorrect = QX_EPP_KEY_CORRECT, kReportCancel = QX_EPP_KEY_CANCEL;

constexpr int kShortestPin = 4, kLongestPin = 12;
// Seconds a PIN entry runs when the host gives a time-out of 0.
constexpr int kDefaultPinTimeoutSeconds = 30;

bool IsDigitKey(Key key) { return key <= Key::D9 || key == Key::D0; }
char DigitOf(Key key) { return key == Key::D0 ? '0' : static_cast<char>('1' + static_cast<int>(key)); }

}  // namespace

// ---- the PIN entry ----

void PinEntry::start(int length, int startFormat, TimePoint deadline) {
    wipe();
    running_ = true;
    length_ = length;
    startFormat_ = startFormat;
    deadline_ = deadline;
}

std::optional<std::uint8_t> PinEntry::press(Key key) {
    if (IsDigitKey(key)) {
        // Digits past the PIN length are shown but not kept.
        if (digitCount() < length_) digits_.push_back(static_cast<std::uint8_t>(DigitOf(key)));
        return kReportDigit;
    }
    switch (key) {
    case Key::Confirm:
        if (hasPin()) running_ = false;
        return kReportConfirm;
    case Key::Correct:
        digits_.wipe();  // the entry goes on, from no digits
        return kReportCorrect;
    case Key::Cancel:
        wipe();
        return kReportCancel;
    default: return std::nullopt;  // other keys have no part in a PIN
    }
}

void PinEntry::wipe() {
    digits_.wipe();
    running_ = false;
}

void PinEntry::tick(TimePoint now) {
    if (running_ && now >= deadline_) wipe();
}

std::optional<TimePoint> PinEntry::deadline() const {
    if (!running_) return std::nullopt;
    return deadline_;
}

// ---- the keypad ----

Keypad::Keypad() { std::copy(std::begin(kDefaultKeyCodes), std::end(kDefaultKeyCodes), codes_.begin()); }

Reply Keypad::startPinEntry(ByteView p, TimePoint now) {
    // Settings: PIN length, display mode, PIN mode, prompt mode, time-out in seconds.
    if (p.size() != 5) return Refuse();
    const int length = p[0], mode = p[2], seconds = p[4];
    if (length < kShortestPin || length > kLongestPin || mode > 3) return Refuse();
    entry_.start(length, mode, now + std::chrono::seconds(seconds ? seconds : kDefaultPinTimeoutSeconds));
    mode_ = kKeypadPin;
    return Ok();
}

Reply Keypad::setMode(ByteView p) {
    if (p.size() != 1) return Refuse();
    const std::uint8_t value = p[0];
    switch (value) {
    case kKeypadClosed:
        // Closing keeps the digits of an entry for its block, but takes no more keys.
        entry_.stopTakingKeys();
        mode_ = kKeypadClosed;
        return Ok();
    case kKeypadPin: mode_ = kKeypadPin; return Ok();
    case kKeypadPlain:
        entry_.wipe();  // a PIN half typed must not carry over into plain-text reports
        mode_ = kKeypadPlain;
        return Ok();
    default: break;
    }
    if (value < QX_EPP_KEY_SWITCH) return Refuse();
    const std::uint8_t code = value - QX_EPP_KEY_SWITCH;
    auto found = std::find(codes_.begin(), codes_.end(), code);
    if (found == codes_.end()) return Refuse();
    bool &blocked = blocked_[found - codes_.begin()];
    blocked = !blocked;
    return Ok({blocked ? value : code});
}

Reply Keypad::loadCardNumber(ByteView p) {
    if (p.size() != 12 || !std::all_of(p.begin(), p.end(), [](std::uint8_t c) { return c >= '0' && c <= '9'; }))
        return Refuse();
    cardNumber_ = std::string(p.begin(), p.end());
    return Ok();
}

Reply Keypad::readPinBlock(const DesParameters &params, const KeyStore &keys, const Bytes &terminal,
                           std::mt19937 &random) {
    if (!entry_.hasPin()) return Refuse(status::kNoPin);
    const std::uint8_t format =
        entry_.startFormat() ? PinFormatOfStartMode(entry_.startFormat()) : params.pinFormat;
    std::uint8_t failure = status::kOk;
    const auto key = keys.operationKey(params.keyUse, failure);
    if (!key) return Refuse(failure);
    const PinBlockResult built = BuildPinBlock(format, {entry_.digits(), cardNumber_, terminal, random});
    if (built.failure != status::kOk) return Refuse(built.failure);
    Bytes block = des::EcbEncrypt(*key, built.block);
    entry_.wipe();  // one block per entry
    block.push_back(format);
    return Ok(block);
}

Reply Keypad::writeKeyCodes(ByteView body, const Bytes &accessCode) {
    const std::size_t access = accessCode.size();
    if (body.size() != access + kKeyCount) return Refuse();
    if (!std::equal(accessCode.begin(), accessCode.end(), body.begin())) return Refuse(status::kAccessDenied);
    // A switch value is code + 0x80 in one byte, so codes stay below 0x80.
    if (std::any_of(body.begin() + access, body.end(), [](std::uint8_t c) { return c >= QX_EPP_KEY_SWITCH; }))
        return Refuse();
    std::copy(body.begin() + access, body.end(), codes_.begin());
    return Ok();
}

void Keypad::press(Key key) {
    if (blocked(key)) return;
    if (mode_ == kKeypadPlain) reports_.push_back(code(key));
    else if (mode_ == kKeypadPin && entry_.running())
        if (const auto report = entry_.press(key)) reports_.push_back(*report);
}

void Keypad::reset() {
    entry_.wipe();
    mode_ = kKeypadClosed;
    cardNumber_.reset();
    reports_.clear();
}

Bytes Keypad::takeReports() {
    Bytes out;
    out.swap(reports_);
    return out;
}

void Keypad::restore(const Codes &codes, const Blocked &blocked) {
    codes_ = codes;
    blocked_ = blocked;
}

}  // namespace qxsim
