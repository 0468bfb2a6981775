// SPDX-License-Identifier: Apache-2.0
#include "qxsim/saved_state.h"

#include "des_ops.h"
#include "qxsim/hex.h"

#include <optional>
#include <sstream>

namespace qxsim {
namespace {

// Writes the pad's lasting state as lines of text and reads it back. After a header line, each
// line holds a name, any slot numbers, and values in hex. The writer leaves out empty key slots,
// and the reader builds a separate state that replaces the caller's only when every line was good.
// A new item needs a branch in both directions, because the reader refuses names it does not know.
constexpr char kHeader[] = "qx-epp-sim-state 1";

void Item(std::string &out, std::string_view name, ByteView value) {
    out += name;
    out += ' ';
    for (std::uint8_t b : value) hex::Append(out, b);
    out += '\n';
}

// Refuses text that is not hex or whose byte count is not a DES key length, so a damaged key never
// reaches the table.
std::optional<SecretBytes> KeyOf(const std::string &text) {
    auto bytes = hex::Parse(text);
    if (!bytes || !des::ValidKeyLength(bytes->size())) return std::nullopt;
    return SecretBytes(std::move(*bytes));
}

// The length must match the array exactly; on failure the array is left as it was.
template <std::size_t N>
bool FillFrom(const std::string &text, std::array<std::uint8_t, N> &out) {
    const auto bytes = hex::Parse(text);
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

}  // namespace

std::string FormatSavedState(const SavedState &state) {
    std::string out = std::string(kHeader) + "\n";
    for (int m = 0; m < kMasterKeyCount; ++m) {
        // An empty slot writes no line, and the reader takes a missing line as an empty slot.
        if (const auto &key = state.keys.master[m]) Item(out, "master " + std::to_string(m), *key);
        for (int w = 0; w < kWorkingKeysPerMaster; ++w)
            if (const auto &key = state.keys.working[m][w])
                Item(out, "working " + std::to_string(m) + ' ' + std::to_string(w), *key);
    }
    Item(out, "terminal", state.terminal);
    // This line carries two values, the serial number and the mode byte, so it cannot go through
    // Item.
    out += "serial " + hex::Text(state.serial) + ' ' + hex::Text(Bytes{state.serialMode}) + '\n';
    Item(out, "keycodes", state.keyCodes);
    // The flags become one byte each, 0 or 1, to be written as hex like the rest.
    const Bytes blocked(state.blocked.begin(), state.blocked.end());
    Item(out, "blocked", blocked);
    Item(out, "slottypes", state.slotTypes);
    return out;
}

bool ParseSavedState(std::string_view text, SavedState &state) {
    std::istringstream in{std::string(text)};
    std::string line;
    // The match is exact, so a text with CRLF line ends fails here: getline leaves the CR on the
    // line.
    if (!std::getline(in, line) || line != kHeader) return false;
    // Into a fresh state first, so a damaged text changes nothing.
    SavedState parsed{.keys = {}, .terminal = state.terminal, .serial = state.serial, .serialMode = state.serialMode,
                      .keyCodes = state.keyCodes, .blocked = state.blocked, .slotTypes = state.slotTypes};
    // Lines may come in any order, and a repeated item overwrites the earlier one. Fields after
    // the expected ones are ignored.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, a, b;
        fields >> name;
        if (name == "master") {
            // With nothing after the name the number stays -1, and the range test below refuses it
            // before it can index the table.
            int m = -1;
            fields >> m >> a;
            auto key = KeyOf(a);
            if (m < 0 || m >= kMasterKeyCount || !key) return false;
            parsed.keys.master[m] = std::move(key);
        } else if (name == "working") {
            int m = -1, w = -1;
            fields >> m >> w >> a;
            auto key = KeyOf(a);
            if (m < 0 || m >= kMasterKeyCount || w < 0 || w >= kWorkingKeysPerMaster || !key) return false;
            parsed.keys.working[m][w] = std::move(key);
        } else if (name == "terminal") {
            fields >> a;
            const auto terminal = hex::Parse(a);
            // Eight bytes is also the only length the terminal number command accepts.
            if (!terminal || terminal->size() != 8) return false;
            parsed.terminal = *terminal;
        } else if (name == "serial") {
            fields >> a >> b;
            const auto serial = hex::Parse(a);
            const auto mode = hex::Parse(b);
            if (!serial || serial->size() != 8 || !mode || mode->size() != 1) return false;
            parsed.serial = *serial;
            parsed.serialMode = (*mode)[0];
        } else if (name == "keycodes") {
            fields >> a;
            if (!FillFrom(a, parsed.keyCodes)) return false;
        } else if (name == "blocked") {
            fields >> a;
            std::array<std::uint8_t, kKeyCount> flags{};
            if (!FillFrom(a, flags)) return false;
            // Any non-zero byte counts as blocked, though the writer produces only 0 and 1.
            for (int i = 0; i < kKeyCount; ++i) parsed.blocked[i] = flags[i] != 0;
        } else if (name == "slottypes") {
            fields >> a;
            if (!FillFrom(a, parsed.slotTypes)) return false;
        } else if (!name.empty()) {
            return false;
        }
    }
    state = std::move(parsed);
    return true;
}

}  // namespace qxsim
