// SPDX-License-Identifier: Apache-2.0
#include "pad/keys.h"

#include <openssl/rand.h>

#include "protocol/encoding.h"

namespace xfs4iot {

// Checks that a key may be used, and makes random keys. FindKey asks KeyTableUsable first, then
// refuses a name not found, a key not loaded and a wrong usage, in that order; `key` is written
// only on success.
Outcome KeyTableUsable(const KeyTable &table) {
    if (table.lost()) return CommandError("accessDenied", "the key table is lost: " + table.problem());
    return {};
}

Outcome FindKey(const KeyTable &table, const std::string &name, std::initializer_list<const char *> usages,
                KeyEntry &key) {
    if (Outcome usable = KeyTableUsable(table); !usable.ok()) return usable;
    const auto found = table.find(name);
    if (!found) return CommandError("keyNotFound");
    if (found->loaded != Loaded::Yes) return CommandError("keyNoValue");
    // An empty list of usages accepts a key of any usage.
    bool usable = usages.size() == 0;
    for (const char *usage : usages) usable = usable || found->usage == usage;
    if (!usable) return CommandError("useViolation", name + " is a " + found->usage + " key");
    key = *found;
    return {};
}

std::string RandomKeyHex(int bytes) {
    std::string random(static_cast<size_t>(bytes), '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(random.data()), bytes) != 1) throw std::runtime_error("no random bytes");
    std::string hex = ToHex(random);
    // The hex returned is still the key, 32 digits for 16 bytes; only the raw copy ends here.
    Wipe(random);
    return hex;
}

}  // namespace xfs4iot
