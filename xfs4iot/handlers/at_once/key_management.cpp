// SPDX-License-Identifier: Apache-2.0
// KeyManagement: the details of the keys by name, as the key table keeps them.
#include "handlers/at_once/at_once.h"
#include "pad/keys.h"
#include "protocol/fields.h"

namespace xfs4iot {

// Merges two sources into one answer: the cached key table and the ceremonies still running. It
// only reads them and needs no access to the pad.
Outcome KeyManagementGetKeyDetail(CommandContext &context, Shared &shared) {
    const KeyTable &table = shared.state.keys();
    if (Outcome usable = KeyTableUsable(table); !usable.ok()) return usable;
    const auto wanted = OptionalString(context.payload(), "keyName");
    // A copy, so the entries laid over it below never reach the table itself.
    KeyMap keys = table.all();
    // A key under construction reads "construct" until its closing import;
    // a master it replaces stays in use till then.
    const auto building = shared.ceremonies.underConstruction();
    for (const auto &[name, attributes] : building) {
        // For a master being replaced this hides the loaded entry and shows the new key's
        // attributes. Loaded::No is only a filler: the "loaded" member tests the ceremonies first
        // and says "construct".
        keys[name] = {{}, attributes.usage, attributes.algorithm, attributes.modeOfUse, attributes.lengthBytes, Loaded::No, ""};
    }
    Json details = Json::object();
    for (const auto &[name, entry] : keys) {
        if (wanted && *wanted != name) continue;
        // The table counts bytes and the answer bits: a 16-byte key reads 128.
        details[name] = Json{{"generation", nullptr},
                             {"version", nullptr},
                             {"activatingDate", nullptr},
                             {"expiryDate", nullptr},
                             {"loaded", building.count(name) ? "construct" : LoadedWord(entry.loaded)},
                             {"keyBlockInfo",
                              {{"keyUsage", entry.usage},
                               {"restrictedKeyUsage", nullptr},
                               {"algorithm", entry.algorithm},
                               {"modeOfUse", entry.modeOfUse},
                               {"keyVersionNumber", "00"},
                               {"exportability", "N"},
                               {"optionalBlockHeader", nullptr},
                               {"keyLength", entry.lengthBytes * 8}}}};
    }
    // Only a named key can be missing. Without a name an empty table is a success with an empty
    // keyDetails object.
    if (wanted && details.empty()) return CommandError("keyNotFound");
    Outcome outcome;
    outcome.payload = Json{{"keyDetails", details}};
    return outcome;
}

}  // namespace xfs4iot
