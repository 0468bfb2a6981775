#include "qxsim/pad_model.h"

#include "des_ops.h"
#include "qxsim/pin_block.h"

#include <algorithm>
#include <sstream>

namespace qxsim {
namespace {

constexpr const char kVersionText[] = "QX-EPP-SIM1.00";  // 14 characters
static_assert(sizeof kVersionText == 15);
constexpr std::uint8_t kDefaultKeyCodes[kKeyCount] = {
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x2A, 0x30, 0x23,
    0x1B, 0x08, 0x0D, 0x25, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};
constexpr std::uint8_t kCpuCard = 0x88;
constexpr std::uint8_t kSerialModeFlag = 0x5A;
constexpr std::uint8_t kCheckEveryDownload = 0x05;

// What the PIN entry sends for a key.
constexpr std::uint8_t kReportDigit = 0x2A, kReportConfirm = 0x0D, kReportCorrect = 0x08,
                       kReportCancel = 0x1B;

Reply Refuse(std::uint8_t why = status::kRefused) { return {why, {}}; }
Reply Ok(Bytes data = {}) { return {status::kOk, std::move(data)}; }

bool IsDigitKey(Key key) { return key <= Key::D9 || key == Key::D0; }
char DigitOf(Key key) { return key == Key::D0 ? '0' : static_cast<char>('1' + static_cast<int>(key)); }

// Bytes of the key a key-loading mode asks for; 0 takes the key as long as it is.
std::size_t LoadingLength(std::uint8_t mode) {
    switch (mode) {
    case 0x20: return 8;
    case 0x30: return 16;
    case 0x33: return 24;
    default: return 0;
    }
}

Bytes HexBytes(const std::string &hex) {
    Bytes out;
    if (hex.size() % 2) return out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string Hex(const Bytes &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

}  // namespace

std::optional<Key> KeyFromChar(char c) {
    if (c >= '1' && c <= '9') return static_cast<Key>(c - '1');
    if (c >= 'A' && c <= 'H') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'));
    switch (c) {
    case '0': return Key::D0;
    case '*': return Key::Star;
    case '.': return Key::Dot;
    case ' ': return Key::Blank;
    case '\r': return Key::Confirm;
    case '\b': return Key::Correct;
    case '\x1b': return Key::Cancel;
    default: return std::nullopt;
    }
}

char KeyToChar(Key key) {
    static const char chars[kKeyCount + 1] = "123456789*0.\x1b\b\r ABCDEFGH";
    return chars[static_cast<int>(key)];
}

// A card in a slot: slot 1 takes a customer's card, the others hold SAM cards.
struct PadModel::Card {
    bool sam = false;
    bool powered = false;
    std::optional<Bytes> challenge;
    bool authenticated = false;

    Bytes answerToReset() const {
        // 3B 68 00 00, then eight historical bytes naming the card.
        const char *name = sam ? "QXSAM001" : "QXICC001";
        Bytes atr{0x3B, 0x68, 0x00, 0x00};
        atr.insert(atr.end(), name, name + 8);
        return atr;
    }
    void reset() {
        powered = false;
        challenge.reset();
        authenticated = false;
    }
};

PadModel::PadModel(ModelOptions options, Clock clock)
    : options_(std::move(options)), clock_(std::move(clock)), random_(options_.seed) {
    serial_ = {0x26, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    std::copy(std::begin(kDefaultKeyCodes), std::end(kDefaultKeyCodes), keyCodes_.begin());
    slotTypes_.fill(kCpuCard);
    for (int slot = 2; slot <= kSlotCount; ++slot) insertCard(slot);
}

PadModel::~PadModel() {
    wipeEntry();
    for (auto &key : master_)
        if (key) des::Wipe(*key);
    for (auto &row : working_)
        for (auto &key : row)
            if (key) des::Wipe(*key);
}

Reply PadModel::execute(const Command &command) {
    tick();
    const Bytes &p = command.payload;
    if (command.kind == Command::Kind::Binary) {
        switch (command.code) {
        case 0x1C: return writeKeyCodes(p);
        case 0x0C: return writeSerial(p);
        default: return Refuse(status::kUnknownCommand);
        }
    }
    switch (command.code) {
    case 0x30: return version();
    case 0x31: return initialise(p);
    case 0x32: return loadMasterKey(p);
    case 0x33: return loadWorkingKey(p);
    case 0x34: return loadCardNumber(p);
    case 0x35: return startPinEntry(p);
    case 0x36: return crypt(p, true);
    case 0x37: return crypt(p, false);
    case 0x38: return terminalNumberCommand(p);
    case 0x41: return mac(p);
    case 0x42: return readPinBlock();
    case 0x43: return selectKeys(p);
    case 0x45: return keypad(p);
    case 0x46: return setDesParameter(p);
    case 0x48: return apdu(p);
    case 0x49: return powerOn();
    case 0x59: return setSlotType(p);
    case 0x5A: return readSlotType(p);
    case 0x5B: return powerOff();
    default: return Refuse(status::kUnknownCommand);
    }
}

// ---- version, initialisation, settings ----

Reply PadModel::version() const {
    // 14 bytes of text, 2 unused bytes, the 8 serial bytes, the serial mode byte and a revision byte.
    Bytes data(kVersionText, kVersionText + 14);
    data.insert(data.end(), {0x00, 0x00});
    data.insert(data.end(), serial_.begin(), serial_.end());
    data.push_back(serialMode_);
    data.push_back(0x01);
    return Ok(data);
}

Reply PadModel::initialise(const Bytes &p) {
    const bool clearKeys = p.size() == 1 && p[0] == 0x38;
    if (!p.empty() && !clearKeys) return Refuse();
    wipeEntry();
    keypadMode_ = kKeypadClosed;
    params_ = DesParams{};
    selectedMaster_ = selectedWorking_ = 0;
    cardNumber_.reset();
    keyReports_.clear();
    for (auto &card : cards_)
        if (card) card->reset();
    if (clearKeys) {
        for (auto &key : master_)
            if (key) des::Wipe(*key), key.reset();
        for (auto &row : working_)
            for (auto &key : row)
                if (key) des::Wipe(*key), key.reset();
    }
    return Ok();
}

Reply PadModel::setDesParameter(const Bytes &p) {
    if (p.size() != 2) return Refuse();
    const std::uint8_t code = p[1];
    auto oneOf = [code](std::initializer_list<std::uint8_t> allowed) {
        return std::find(allowed.begin(), allowed.end(), code) != allowed.end();
    };
    switch (p[0]) {
    case 0:
        if (!oneOf({0x20, 0x30, 0x33, 0x40})) return Refuse();
        params_.loading = code;
        break;
    case 1:
        if (!oneOf({0x20, 0x30, 0x33, 0x60, 0x70, 0x73})) return Refuse();
        params_.keyUse = code;
        break;
    case 4:
        if (!KnownPinFormat(code)) return Refuse();
        params_.pinFormat = code;
        break;
    case 5:
        // 5: every key download answers its check value; 0-4: verified key numbers only.
        if (code > 0x05) return Refuse();
        params_.check = code;
        break;
    case 6:
        if (!oneOf({1, 2, 3})) return Refuse();
        params_.mac = code;
        break;
    case 7:
        if (!oneOf({0x10, 0x11, 0x20, 0x21})) return Refuse();
        params_.data = code;
        break;
    default: return Refuse();
    }
    return Ok();
}

Reply PadModel::terminalNumberCommand(const Bytes &p) {
    if (p.size() == 8) terminal_ = p;
    else if (!p.empty()) return Refuse();
    return Ok(terminal_);
}

Reply PadModel::writeKeyCodes(const Bytes &body) {
    const std::size_t access = options_.keyCodeAccess.size();
    if (body.size() != access + kKeyCount) return Refuse();
    if (!std::equal(options_.keyCodeAccess.begin(), options_.keyCodeAccess.end(), body.begin()))
        return Refuse(status::kAccessDenied);
    // A switch value is code + 0x80 in one byte, so codes stay below 0x80.
    if (std::any_of(body.begin() + access, body.end(), [](std::uint8_t c) { return c >= 0x80; }))
        return Refuse();
    std::copy(body.begin() + access, body.end(), keyCodes_.begin());
    return Ok();
}

Reply PadModel::writeSerial(const Bytes &body) {
    const std::size_t access = options_.serialAccess.size();
    if (body.size() != access + 1 + 8) return Refuse();
    if (!std::equal(options_.serialAccess.begin(), options_.serialAccess.end(), body.begin()))
        return Refuse(status::kAccessDenied);
    const std::uint8_t mode = body[access];
    if (mode != 0x00 && mode != kSerialModeFlag) return Refuse();
    serialMode_ = mode;
    serial_.assign(body.begin() + access + 1, body.end());
    return Ok();
}

// ---- keys ----

Reply PadModel::loadMasterKey(const Bytes &p) {
    if (p.empty()) return Refuse();
    const int number = p[0];
    Bytes field(p.begin() + 1, p.end());
    if (!des::ValidKeyLength(field.size())) return Refuse();
    const std::size_t modeLength = LoadingLength(params_.loading);

    if (number <= 0x0F) {
        if (modeLength && field.size() != modeLength) return Refuse();
        Bytes check = des::CheckValue(field);
        setMasterKey(number, field);
        des::Wipe(field);
        return params_.check == kCheckEveryDownload ? Ok(check) : Ok();
    }
    if (number < 0x40 || number > 0x4F) return Refuse();
    // Verified: the new key arrives encrypted under the slot's current master key.
    const int slot = number - 0x40;
    if (!master_[slot]) return Refuse(status::kNoKey);
    if (modeLength > master_[slot]->size()) return Refuse();
    Bytes transport = modeLength ? des::FirstBytes(*master_[slot], modeLength) : *master_[slot];
    Bytes key = des::EcbDecrypt(transport, field);
    Bytes check = des::CheckValue(key);
    setMasterKey(slot, key);
    des::Wipe(transport);
    des::Wipe(key);
    return Ok(check);
}

Reply PadModel::loadWorkingKey(const Bytes &p) {
    if (p.size() < 2) return Refuse();
    const int master = p[0];
    int working = p[1];
    const bool verified = working >= 0x40 && working <= 0x7F;
    if (master > 0x0F) return Refuse();
    if (verified) {
        if ((working - 0x40) / 4 != master) return Refuse();
        working = (working - 0x40) % 4;
    } else if (working > 3) {
        return Refuse();
    }
    Bytes field(p.begin() + 2, p.end());
    if (!des::ValidKeyLength(field.size())) return Refuse();
    if (!master_[master]) return Refuse(status::kNoKey);
    const std::size_t modeLength = LoadingLength(params_.loading);
    if (modeLength > master_[master]->size()) return Refuse();
    Bytes transport = modeLength ? des::FirstBytes(*master_[master], modeLength) : *master_[master];
    Bytes key = des::EcbDecrypt(transport, field);
    Bytes check = des::CheckValue(key);
    setWorkingKey(master, working, key);
    des::Wipe(transport);
    des::Wipe(key);
    return verified || params_.check == kCheckEveryDownload ? Ok(check) : Ok();
}

void PadModel::setMasterKey(int master, const Bytes &key) {
    auto &slot = master_.at(master);
    if (slot) des::Wipe(*slot);
    slot = key;
}

void PadModel::setWorkingKey(int master, int working, const Bytes &key) {
    auto &slot = working_.at(master).at(working);
    if (slot) des::Wipe(*slot);
    slot = key;
}

std::optional<Bytes> PadModel::masterKey(int master) const { return master_.at(master); }
std::optional<Bytes> PadModel::workingKey(int master, int working) const {
    return working_.at(master).at(working);
}

Reply PadModel::selectKeys(const Bytes &p) {
    if (p.size() != 2 || p[0] > 0x0F) return Refuse();
    int working = p[1];
    if (working >= 0x40 && working <= 0x7F) working = (working - 0x40) % 4;
    else if (working > 3) return Refuse();
    selectedMaster_ = p[0];
    selectedWorking_ = working;
    return Ok();
}

std::optional<Bytes> PadModel::operationKey(std::uint8_t &failure) const {
    const std::uint8_t use = params_.keyUse;
    // 0x20 0x30 0x33: the selected working key, 8, 16 or 24 bytes of it;
    // 0x60 0x70 0x73: the selected master key likewise.
    const bool fromMaster = use >= 0x60;
    const std::size_t length = (use & 0x0F) == 0x03 ? 24 : (use & 0x10) ? 16 : 8;
    const auto &key = fromMaster ? master_[selectedMaster_] : working_[selectedMaster_][selectedWorking_];
    if (!key) {
        failure = status::kNoKey;
        return std::nullopt;
    }
    if (key->size() < length) {
        failure = status::kRefused;
        return std::nullopt;
    }
    return des::FirstBytes(*key, length);
}

// ---- data and MAC ----

Reply PadModel::crypt(const Bytes &p, bool encrypt) {
    if (p.empty() || p.size() % 8) return Refuse();
    std::uint8_t failure = status::kOk;
    auto key = operationKey(failure);
    if (!key) return Refuse(failure);
    // The high digit of the data parameter picks single DES under K1 (1) or the whole key (2),
    // the low digit ECB (0) or CBC (1).
    if ((params_.data & 0xF0) == 0x10) *key = des::FirstBytes(*key, 8);
    const bool cbc = params_.data & 0x01;
    Bytes out = cbc ? (encrypt ? des::CbcEncrypt(*key, p) : des::CbcDecrypt(*key, p))
                    : (encrypt ? des::EcbEncrypt(*key, p) : des::EcbDecrypt(*key, p));
    des::Wipe(*key);
    return Ok(out);
}

Reply PadModel::mac(const Bytes &p) {
    if (p.empty()) return Refuse();
    std::uint8_t failure = status::kOk;
    auto key = operationKey(failure);
    if (!key) return Refuse(failure);
    Bytes data = p;
    data.resize((data.size() + 7) / 8 * 8, 0x00);
    Bytes result;
    switch (params_.mac) {
    case 1: result = des::RetailMac(*key, data); break;
    case 2: result = des::CbcMac(*key, data); break;
    default: result = des::CbcMac(des::FirstBytes(*key, 8), data); break;
    }
    des::Wipe(*key);
    return Ok(result);
}

// ---- PIN entry and keypad ----

Reply PadModel::loadCardNumber(const Bytes &p) {
    if (p.size() != 12 || !std::all_of(p.begin(), p.end(), [](std::uint8_t c) { return c >= '0' && c <= '9'; }))
        return Refuse();
    cardNumber_ = std::string(p.begin(), p.end());
    return Ok();
}

Reply PadModel::startPinEntry(const Bytes &p) {
    // Settings: PIN length, display mode, PIN mode, prompt mode, time-out in seconds.
    if (p.size() != 5) return Refuse();
    const int length = p[0], mode = p[2], seconds = p[4];
    if (length < 4 || length > 12 || mode > 3) return Refuse();
    wipeEntry();
    entry_.running = true;
    entry_.length = length;
    entry_.startFormat = mode;
    entry_.deadline = clock_() + std::chrono::seconds(seconds ? seconds : kDefaultPinTimeoutSeconds);
    keypadMode_ = kKeypadPin;
    return Ok();
}

Reply PadModel::readPinBlock() {
    if (entry_.digits.size() < 4) return Refuse(status::kNoPin);
    const std::uint8_t format =
        entry_.startFormat ? PinFormatOfStartMode(entry_.startFormat) : params_.pinFormat;
    std::uint8_t failure = status::kOk;
    auto key = operationKey(failure);
    if (!key) return Refuse(failure);
    PinBlockResult built = BuildPinBlock(format, {entry_.digits, cardNumber_, terminal_, random_});
    if (built.failure != status::kOk) {
        des::Wipe(*key);
        return Refuse(built.failure);
    }
    Bytes block = des::EcbEncrypt(*key, built.block);
    des::Wipe(built.block);
    des::Wipe(*key);
    wipeEntry();  // one block per entry
    block.push_back(format);
    return Ok(block);
}

Reply PadModel::keypad(const Bytes &p) {
    if (p.size() != 1) return Refuse();
    const std::uint8_t value = p[0];
    switch (value) {
    case 0:
        // Closing keeps the digits of an entry for its block, but takes no more keys.
        entry_.running = false;
        keypadMode_ = kKeypadClosed;
        return Ok();
    case kKeypadPin: keypadMode_ = kKeypadPin; return Ok();
    case kKeypadPlain:
        wipeEntry();  // a PIN half typed must not carry over into plain-text reports
        keypadMode_ = kKeypadPlain;
        return Ok();
    default: break;
    }
    if (value < 0x80) return Refuse();
    const std::uint8_t code = value - 0x80;
    auto found = std::find(keyCodes_.begin(), keyCodes_.end(), code);
    if (found == keyCodes_.end()) return Refuse();
    bool &blocked = blocked_[found - keyCodes_.begin()];
    blocked = !blocked;
    return Ok({blocked ? value : code});
}

void PadModel::pressKey(Key key) {
    tick();
    if (blocked_[static_cast<int>(key)]) return;
    if (keypadMode_ == kKeypadPlain) report(keyCodes_[static_cast<int>(key)]);
    else if (keypadMode_ == kKeypadPin && entry_.running) pressInPinEntry(key);
}

bool PadModel::pressKey(char c) {
    auto key = KeyFromChar(c);
    if (!key) return false;
    pressKey(*key);
    return true;
}

void PadModel::pressInPinEntry(Key key) {
    if (IsDigitKey(key)) {
        // Digits past the PIN length are shown but not kept.
        if (static_cast<int>(entry_.digits.size()) < entry_.length) entry_.digits += DigitOf(key);
        report(kReportDigit);
        return;
    }
    switch (key) {
    case Key::Confirm:
        report(kReportConfirm);
        if (entry_.digits.size() >= 4) entry_.running = false;
        break;
    case Key::Correct:
        des::Wipe(entry_.digits);
        report(kReportCorrect);
        break;
    case Key::Cancel:
        wipeEntry();
        report(kReportCancel);
        break;
    default: break;  // other keys have no part in a PIN
    }
}

void PadModel::wipeEntry() {
    des::Wipe(entry_.digits);
    entry_.running = false;
}

void PadModel::tick() {
    if (entry_.running && clock_() >= entry_.deadline) wipeEntry();
}

std::optional<std::chrono::steady_clock::time_point> PadModel::pinDeadline() const {
    if (!entry_.running) return std::nullopt;
    return entry_.deadline;
}

Bytes PadModel::takeKeyReports() {
    Bytes out;
    out.swap(keyReports_);
    return out;
}

// ---- IC card slots ----

bool PadModel::cardPresent(int slot) const {
    return slot >= 1 && slot <= kSlotCount && cards_[slot - 1] != nullptr;
}

bool PadModel::cardPowered(int slot) const { return cardPresent(slot) && cards_[slot - 1]->powered; }

void PadModel::insertCard(int slot) {
    if (slot < 1 || slot > kSlotCount) return;
    cards_[slot - 1] = std::make_unique<Card>();
    cards_[slot - 1]->sam = slot != 1;
}

void PadModel::removeCard(int slot) {
    if (slot < 1 || slot > kSlotCount) return;
    cards_[slot - 1].reset();
}

Reply PadModel::powerOn() {
    Card *card = cards_[currentSlot_ - 1].get();
    if (!card) return Refuse(status::kNoCard);
    card->reset();
    card->powered = true;
    return Ok(card->answerToReset());
}

Reply PadModel::powerOff() {
    if (Card *card = cards_[currentSlot_ - 1].get()) card->reset();
    return Ok();
}

Reply PadModel::setSlotType(const Bytes &p) {
    if (p.size() != 2 || p[0] < 1 || p[0] > kSlotCount) return Refuse();
    slotTypes_[p[0] - 1] = p[1];
    currentSlot_ = p[0];
    return Ok();
}

Reply PadModel::readSlotType(const Bytes &p) {
    if (p.size() != 1 || p[0] > kSlotCount) return Refuse();
    const int slot = p[0] ? p[0] : currentSlot_;
    return Ok({static_cast<std::uint8_t>(slot), slotTypes_[slot - 1]});
}

Reply PadModel::apdu(const Bytes &p) {
    if (p.empty()) return Refuse();
    auto sw = [](std::uint16_t word, Bytes data = {}) {
        data.push_back(static_cast<std::uint8_t>(word >> 8));
        data.push_back(static_cast<std::uint8_t>(word));
        return Ok(data);
    };
    Card *card = cards_[currentSlot_ - 1].get();
    if (!card) return sw(0x6F00);
    if (!card->powered) return sw(0x6985);
    if (p.size() < 4) return sw(0x6700);
    const std::uint8_t cla = p[0], ins = p[1], p1 = p[2], p2 = p[3];
    if (cla != 0x00) return sw(0x6E00);
    // Command data: Lc then Lc bytes; a lone fifth byte is Le.
    const std::size_t lc = p.size() > 5 ? p[4] : 0;
    if (p.size() > 5 && p.size() != 5 + lc && p.size() != 6 + lc) return sw(0x6700);
    const Bytes data = p.size() > 5 ? Bytes(p.begin() + 5, p.begin() + 5 + lc) : Bytes{};

    switch (ins) {
    case 0xA4:  // SELECT: the master file only
        if (p1 != 0x00 || p2 != 0x00) return sw(0x6B00);
        if (data.size() != 2) return sw(0x6700);
        if (data != Bytes{0x3F, 0x00}) return sw(0x6A82);
        return sw(0x9000);
    case 0x84: {  // GET CHALLENGE
        if (!card->sam) return sw(0x6D00);
        if (p.size() != 5 || p[4] != 8) return sw(0x6700);
        Bytes challenge(8);
        for (auto &b : challenge) b = static_cast<std::uint8_t>(random_());
        card->challenge = challenge;
        card->authenticated = false;
        return sw(0x9000, challenge);
    }
    case 0x82: {  // EXTERNAL AUTHENTICATE: the host encrypts the challenge under its key
        if (!card->sam) return sw(0x6D00);
        if (lc != 8) return sw(0x6700);
        if (!card->challenge) return sw(0x6985);
        Bytes hostKey = HexBytes(options_.samHostKeyHex);
        const bool good = des::EcbEncrypt(hostKey, *card->challenge) == data;
        des::Wipe(hostKey);
        card->challenge.reset();  // one answer per challenge
        card->authenticated = good;
        return sw(good ? 0x9000 : 0x6300);
    }
    case 0x88: {  // key transformation: decrypt 8 bytes under the card's key-encryption key
        if (!card->sam) return sw(0x6D00);
        if (p1 != 0x01 || p2 > 0x0F) return sw(0x6B00);
        if (lc != 8) return sw(0x6700);
        if (!card->authenticated) return sw(0x6982);
        Bytes kek = HexBytes(options_.samCardKekHex);
        Bytes out = des::EcbDecrypt(kek, data);
        des::Wipe(kek);
        return sw(0x9000, out);
    }
    default: return sw(0x6D00);
    }
}

// ---- non-volatile memory ----

std::string PadModel::saveState() const {
    std::ostringstream out;
    out << "qx-epp-sim-state 1\n";
    for (int m = 0; m < 16; ++m) {
        if (master_[m]) out << "master " << m << ' ' << Hex(*master_[m]) << '\n';
        for (int w = 0; w < 4; ++w)
            if (working_[m][w]) out << "working " << m << ' ' << w << ' ' << Hex(*working_[m][w]) << '\n';
    }
    out << "terminal " << Hex(terminal_) << '\n';
    out << "serial " << Hex(serial_) << ' ' << Hex({serialMode_}) << '\n';
    out << "keycodes " << Hex(Bytes(keyCodes_.begin(), keyCodes_.end())) << '\n';
    Bytes blocked(blocked_.begin(), blocked_.end());
    out << "blocked " << Hex(blocked) << '\n';
    out << "slottypes " << Hex(Bytes(slotTypes_.begin(), slotTypes_.end())) << '\n';
    return out.str();
}

bool PadModel::loadState(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "qx-epp-sim-state 1") return false;
    // Parse into fresh tables first, so a damaged file changes nothing.
    decltype(master_) master{};
    decltype(working_) working{};
    Bytes terminal = terminal_, serial = serial_;
    std::uint8_t serialMode = serialMode_;
    auto codes = keyCodes_;
    auto blocked = blocked_;
    auto types = slotTypes_;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, a, b, c;
        fields >> name;
        if (name == "master") {
            int m = -1;
            fields >> m >> a;
            Bytes key = HexBytes(a);
            if (m < 0 || m > 15 || !des::ValidKeyLength(key.size())) return false;
            master[m] = key;
        } else if (name == "working") {
            int m = -1, w = -1;
            fields >> m >> w >> a;
            Bytes key = HexBytes(a);
            if (m < 0 || m > 15 || w < 0 || w > 3 || !des::ValidKeyLength(key.size())) return false;
            working[m][w] = key;
        } else if (name == "terminal") {
            fields >> a;
            terminal = HexBytes(a);
            if (terminal.size() != 8) return false;
        } else if (name == "serial") {
            fields >> a >> b;
            serial = HexBytes(a);
            Bytes mode = HexBytes(b);
            if (serial.size() != 8 || mode.size() != 1) return false;
            serialMode = mode[0];
        } else if (name == "keycodes" || name == "blocked" || name == "slottypes") {
            fields >> a;
            Bytes v = HexBytes(a);
            if (name == "slottypes") {
                if (v.size() != kSlotCount) return false;
                std::copy(v.begin(), v.end(), types.begin());
            } else if (v.size() != kKeyCount) {
                return false;
            } else if (name == "keycodes") {
                std::copy(v.begin(), v.end(), codes.begin());
            } else {
                for (int i = 0; i < kKeyCount; ++i) blocked[i] = v[i] != 0;
            }
        } else if (!name.empty()) {
            return false;
        }
    }
    for (auto &key : master_)
        if (key) des::Wipe(*key);
    for (auto &row : working_)
        for (auto &key : row)
            if (key) des::Wipe(*key);
    master_ = std::move(master);
    working_ = std::move(working);
    terminal_ = terminal;
    serial_ = serial;
    serialMode_ = serialMode;
    keyCodes_ = codes;
    blocked_ = blocked;
    slotTypes_ = types;
    return true;
}

}  // namespace qxsim
