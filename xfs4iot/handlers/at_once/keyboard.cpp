// SPDX-License-Identifier: Apache-2.0
// Keyboard: the keypad's layout, as the pad's keys sit.
#include "handlers/at_once/at_once.h"
#include "pad/keypad.h"
#include "protocol/fields.h"

namespace xfs4iot {
namespace {

// The keys in their rows of four on the 0-999 grid; in PIN mode those that take part in an entry.
Json Frame(bool pinOnly) {
    Json keys = Json::array();
    for (size_t place = 0; place < PadKeys().size(); ++place) {
        const PadKey &key = PadKeys()[place];
        if (pinOnly && !key.pinKey) continue;
        const int row = static_cast<int>(place) / kKeysInARow, column = static_cast<int>(place) % kKeysInARow;
        keys.push_back({{"xPos", column * 250}, {"yPos", row * 166}, {"xSize", 250}, {"ySize", 166},
                        {"key", key.name}, {"shiftKey", nullptr}});
    }
    return Json::array({{{"xPos", 0}, {"yPos", 0}, {"xSize", 0}, {"ySize", 0}, {"float", nullptr}, {"keys", keys}}});
}

}  // namespace

Outcome KeyboardGetLayout(CommandContext &context, Shared &) {
    const auto mode = OptionalString(context.payload(), "entryMode");
    if (mode && *mode != "data" && *mode != "pin" && *mode != "secure") throw BadPayload("entryMode is data, pin or secure");
    if (mode && *mode == "secure") return CommandError("modeNotSupported");
    Json layout = Json::object();
    if (!mode || *mode == "data") layout["data"] = Frame(false);
    if (!mode || *mode == "pin") layout["pin"] = Frame(true);
    Outcome outcome;
    outcome.payload = Json{{"layout", layout}};
    return outcome;
}

}  // namespace xfs4iot
