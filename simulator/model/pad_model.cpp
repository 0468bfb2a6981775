// SPDX-License-Identifier: Apache-2.0
#include "qxsim/pad_model.h"

#include "qxsim/saved_state.h"

#include "wire/command_codes.h"

#include <algorithm>

namespace qxsim {
namespace {

// Turns each pad command into a reply and holds the pad's own state: options, clock, DES
// parameters, terminal number and serial number. A command is matched in a static table whose
// handlers pass the payload to the key store, keypad, cards or parameters, or to a method here.
// Handlers share one PadModel, so the DES parameters one command sets are those later key and MAC
// commands use. Key presses enter by a separate path and go straight to the keypad. The lasting
// part of the state can be taken out as text and put back whole.
constexpr const char kVersionText[] = "QX-EPP-SIM1.00";  // 14 characters
static_assert(sizeof kVersionText == 15);
constexpr std::uint8_t kSerialModeFlag = 0x5A;

using Kind = Command::Kind;
namespace cmd = qx::command;

}  // namespace

// Digits 1 to 9 and letters A to H are mapped by arithmetic, so the Key enum must number the keys
// 1 to 9 from zero upwards and keep A to H consecutive. For example '3' gives value 2, and 'C'
// gives Key::A plus 2. Zero does not fit that run and has its own case. Lower-case letters give no
// key.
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

// ---- the dispatcher ----

struct PadModel::CommandEntry {
    Kind kind;
    std::uint8_t code;
    // A plain function pointer, so handlers are lambdas without captures and get the pad as an
    // argument.
    Reply (*handle)(PadModel &pad, ByteView payload);
};

// Every command the pad knows, and the part that answers it.
const PadModel::CommandEntry PadModel::kCommands[] = {
    {Kind::Request, cmd::kReadVersion, [](PadModel &m, ByteView) { return m.version(); }},
    {Kind::Request, cmd::kInitialise, [](PadModel &m, ByteView p) { return m.initialise(p); }},
    {Kind::Request, cmd::kLoadMasterKey, [](PadModel &m, ByteView p) { return m.keys_.loadMasterKey(p, m.params_); }},
    {Kind::Request, cmd::kLoadWorkKey, [](PadModel &m, ByteView p) { return m.keys_.loadWorkingKey(p, m.params_); }},
    {Kind::Request, cmd::kLoadCardNumber, [](PadModel &m, ByteView p) { return m.keypad_.loadCardNumber(p); }},
    {Kind::Request, cmd::kStartPinEntry,
     [](PadModel &m, ByteView p) { return m.keypad_.startPinEntry(p, m.clock_()); }},
    {Kind::Request, cmd::kEncrypt, [](PadModel &m, ByteView p) { return m.keys_.crypt(p, m.params_, true); }},
    {Kind::Request, cmd::kDecrypt, [](PadModel &m, ByteView p) { return m.keys_.crypt(p, m.params_, false); }},
    {Kind::Request, cmd::kTerminalNumber, [](PadModel &m, ByteView p) { return m.terminalNumberCommand(p); }},
    {Kind::Request, cmd::kMac, [](PadModel &m, ByteView p) { return m.keys_.mac(p, m.params_); }},
    {Kind::Request, cmd::kReadPinBlock,
     [](PadModel &m, ByteView) { return m.keypad_.readPinBlock(m.params_, m.keys_, m.terminal_, m.random_); }},
    {Kind::Request, cmd::kActivateKeys, [](PadModel &m, ByteView p) { return m.keys_.selectKeys(p); }},
    {Kind::Request, cmd::kKeypad, [](PadModel &m, ByteView p) { return m.keypad_.setMode(p); }},
    {Kind::Request, cmd::kSetDesParameter, [](PadModel &m, ByteView p) { return m.params_.set(p); }},
    {Kind::Request, cmd::kApdu, [](PadModel &m, ByteView p) { return m.cards_.apdu(p, m.random_); }},
    {Kind::Request, cmd::kPowerUp, [](PadModel &m, ByteView) { return m.cards_.powerOn(); }},
    {Kind::Request, cmd::kSetSlotType, [](PadModel &m, ByteView p) { return m.cards_.setSlotType(p); }},
    {Kind::Request, cmd::kReadSlotType, [](PadModel &m, ByteView p) { return m.cards_.readSlotType(p); }},
    {Kind::Request, cmd::kPowerDown, [](PadModel &m, ByteView) { return m.cards_.powerOff(); }},
    {Kind::Binary, cmd::kWriteKeyCodes,
     [](PadModel &m, ByteView p) { return m.keypad_.writeKeyCodes(p, m.options_.keyCodeAccess); }},
    {Kind::Binary, cmd::kWriteSerial, [](PadModel &m, ByteView p) { return m.writeSerial(p); }},
};

// random_ and cards_ are built from options_, not from the moved-from parameter, so options_ must
// be declared before them in the class.
PadModel::PadModel(ModelOptions options, Clock clock)
    : options_(std::move(options)), clock_(std::move(clock)), random_(options_.seed),
      cards_(options_.samHostKeyHex, options_.samCardKekHex) {}

// The tick comes before the lookup, so it happens even when the command is then refused as
// unknown. Kind and code must both match, which lets a request and a binary command share a code
// value. With a duplicate entry the first one would win.
Reply PadModel::execute(const Command &command) {
    tick();
    const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandEntry &e) {
        return e.kind == command.kind && e.code == command.code;
    });
    if (entry == std::end(kCommands)) return Refuse(status::kUnknownCommand);
    return entry->handle(*this, command.payload);
}

// ---- the pad itself: version, initialisation, terminal and serial numbers ----

Reply PadModel::version() const {
    // 14 bytes of text, 2 unused bytes, the 8 serial bytes, the serial mode byte and a revision byte.
    Bytes data(kVersionText, kVersionText + 14);
    // The padding puts the serial number at offset 16, after 14 bytes of text.
    data.insert(data.end(), {0x00, 0x00});
    data.insert(data.end(), serial_.begin(), serial_.end());
    data.push_back(serialMode_);
    data.push_back(0x01);
    return Ok(data);
}

// An empty payload resets the keypad, DES parameters, key selection and card power but keeps the
// loaded keys. The single byte 0x38 clears the keys as well. Any other payload is refused before
// anything is touched. The terminal and serial numbers survive both forms.
Reply PadModel::initialise(ByteView p) {
    const bool clearKeys = p.size() == 1 && p[0] == 0x38;
    if (!p.empty() && !clearKeys) return Refuse();
    keypad_.reset();
    params_ = DesParameters{};
    keys_.deselect();
    cards_.powerDownAll();
    if (clearKeys) keys_.clear();
    return Ok();
}

// Eight bytes set the number and an empty payload only reads it; both answer with the number now
// in force. Other lengths are refused and leave it as it was.
Reply PadModel::terminalNumberCommand(ByteView p) {
    if (p.size() == 8) terminal_.assign(p.begin(), p.end());
    else if (!p.empty()) return Refuse();
    return Ok(terminal_);
}

// The body is the access code, one mode byte and eight serial bytes, so a 4-byte access code needs
// a body of exactly 13.
Reply PadModel::writeSerial(ByteView body) {
    const Bytes &accessCode = options_.serialAccess;
    const std::size_t access = accessCode.size();
    // This length test must come first: the comparison and the indexing below rely on it to stay
    // inside the body.
    if (body.size() != access + 1 + 8) return Refuse();
    if (!std::equal(accessCode.begin(), accessCode.end(), body.begin())) return Refuse(status::kAccessDenied);
    const std::uint8_t mode = body[access];
    // Checked before either member is written, so a refused command leaves both mode and serial
    // number unchanged.
    if (mode != 0x00 && mode != kSerialModeFlag) return Refuse();
    serialMode_ = mode;
    serial_.assign(body.begin() + access + 1, body.end());
    return Ok();
}

// ---- front panel and direct access ----

void PadModel::pressKey(Key key) {
    tick();
    keypad_.press(key);
}

// Returns false, without a tick or a key press, for a character that has no key.
bool PadModel::pressKey(char c) {
    auto key = KeyFromChar(c);
    if (!key) return false;
    pressKey(*key);
    return true;
}

// An empty slot gives nullopt, not an empty byte string.
std::optional<Bytes> PadModel::masterKey(int master) const {
    const auto &key = keys_.masterKey(master);
    return key ? std::optional(key->reveal()) : std::nullopt;
}

std::optional<Bytes> PadModel::workingKey(int master, int working) const {
    const auto &key = keys_.workingKey(master, working);
    return key ? std::optional(key->reveal()) : std::nullopt;
}

// ---- non-volatile memory ----

SavedState PadModel::snapshot() const {
    return {.keys = keys_.table(),
            .terminal = terminal_,
            .serial = serial_,
            .serialMode = serialMode_,
            .keyCodes = keypad_.codes(),
            .blocked = keypad_.blockedKeys(),
            .slotTypes = cards_.types()};
}

std::string PadModel::saveState() const { return FormatSavedState(snapshot()); }

// The parser starts from the current state, so a line missing from the text keeps its present
// value. Keys are the exception: the parser begins with an empty table, so keys the text does not
// list are gone afterwards. Members are assigned only once the whole text has parsed.
bool PadModel::loadState(const std::string &text) {
    SavedState state = snapshot();
    if (!ParseSavedState(text, state)) return false;
    keys_.replace(std::move(state.keys));
    terminal_ = state.terminal;
    serial_ = state.serial;
    serialMode_ = state.serialMode;
    keypad_.restore(state.keyCodes, state.blocked);
    cards_.restoreTypes(state.slotTypes);
    return true;
}

}  // namespace qxsim
