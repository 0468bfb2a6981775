// SPDX-License-Identifier: Apache-2.0
#include "keys.h"

#include <openssl/rand.h>

#include <QX_EPP_API.h>

#include "pad.h"
#include "runtime.h"

namespace xfs4iot {

// Turns a key's name into its table entry and works the pad with it. FindKey reports the first
// check that fails, in the order lost table, unknown name, not loaded, wrong usage, and writes
// `key` only on success; an empty usage list accepts every usage. SelectKey has to come before a
// calculation in the pad, as it does in PadCheckBlock, which PadCheckValue shortens to a check
// value.
Outcome FindKey(const std::string &name, std::initializer_list<const char *> usages, KeyEntry &key) {
    KeyTable &table = State().keys();
    if (table.lost()) return CommandError("accessDenied", "the key table is lost: " + table.problem());
    const auto found = table.find(name);
    if (!found) return CommandError("keyNotFound");
    if (found->loaded != "yes") return CommandError("keyNoValue");
    bool usable = usages.size() == 0;
    for (const char *usage : usages) usable = usable || found->usage == usage;
    if (!usable) return CommandError("useViolation", name + " is a " + found->usage + " key");
    key = *found;
    return {};
}

// A 16-byte working key gives 0 + 2 = 2, a 24-byte master key 3 + 3 = 6.
int KindOf(const KeyEntry &key) { return (key.slot.isMaster() ? 3 : 0) + LoadMode(key.lengthBytes); }

short SelectKey(const KeyEntry &key) { return QX_EPP_ActivWorkPin(key.slot.master, key.slot.isMaster() ? 0 : key.slot.working); }

short PadCheckBlock(const KeyEntry &key, std::string &block) {
    short result = SelectKey(key);
    char encrypted[32] = {};
    if (result == 0) result = QX_EPP_PinAdd(KindOf(key), 0, "0000000000000000", encrypted);
    // Sixteen hex digits are the 8 encrypted bytes; on failure `block` keeps what it held.
    if (result == 0) block.assign(encrypted, 16);
    return result;
}

Outcome PadCheckValue(const KeyEntry &key, std::string &kcv, std::string *block) {
    std::string encrypted;
    if (const short result = PadCheckBlock(key, encrypted); result != 0) return OutcomeOf(result, "QX_EPP_PinAdd");
    kcv = encrypted.substr(0, 8);
    if (block) *block = encrypted;
    return {};
}

int LoadMode(int lengthBytes) { return lengthBytes <= 8 ? 1 : lengthBytes <= 16 ? 2 : 3; }

std::string RandomKeyHex(int bytes) {
    std::string random(static_cast<size_t>(bytes), '\0');
    // A failed generator throws, so a predictable string of zeros is not returned as a key.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(random.data()), bytes) != 1) throw std::runtime_error("no random bytes");
    std::string hex = ToHex(random);
    Wipe(random);
    return hex;
}

}  // namespace xfs4iot
