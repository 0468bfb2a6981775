// SPDX-License-Identifier: Apache-2.0
// KeyManagement: keys by name, loaded into the pad's master and working slots.
// Every change is journalled in the key table (pad/key_changes.h).
#include <signal.h>

#include <openssl/crypto.h>

#include <cstdio>

#include "handlers/key_ceremonies.h"
#include "handlers/queued/queued.h"
#include "pad/key_changes.h"
#include "pad/keys.h"
#include "protocol/encoding.h"
#include "protocol/fields.h"

namespace xfs4iot {
namespace {

struct Attributes {
    std::string usage, algorithm, modeOfUse;
};

// The key attributes this service takes: usage, the algorithms, the modes of
// use. A MAC key may generate and verify (C), only generate (G) or only verify (V).
struct AllowedAttributes {
    const char *usage;
    const char *algorithms;
    const char *modesOfUse;
};
constexpr AllowedAttributes kAllowed[] = {
    {"K0", "DT", "D"}, {"P0", "DT", "E"}, {"D0", "DT", "B"}, {"M0", "T", "CGV"}, {"M1", "D", "CGV"}, {"M3", "T", "CGV"},
};

constexpr const char *kNotBegun = "the key table could not be written; the pad was not changed";

Outcome CheckAttributes(const Attributes &attributes, size_t keyBytes) {
    for (const auto &allowed : kAllowed) {
        if (attributes.usage != allowed.usage) continue;
        if (attributes.algorithm.size() != 1 ||
            std::string(allowed.algorithms).find(attributes.algorithm) == std::string::npos) {
            return CommandError("algorithmNotSupported");
        }
        if (attributes.modeOfUse.size() != 1 ||
            std::string(allowed.modesOfUse).find(attributes.modeOfUse) == std::string::npos) {
            return CommandError("modeNotSupported");
        }
        const bool single = attributes.algorithm == "D";
        if (single ? keyBytes != 8 : keyBytes != 16 && keyBytes != 24) return CommandError("invalidKeyLength");
        return {};
    }
    return CommandError("useViolation", "key usage " + attributes.usage + " is not loaded by this pad");
}

Attributes ReadAttributes(const Json &payload) {
    const auto found = payload.find("keyAttributes");
    if (found == payload.end() || !found->is_object()) throw BadPayload("keyAttributes is missing");
    return {RequiredString(*found, "keyUsage"), RequiredString(*found, "algorithm"), RequiredString(*found, "modeOfUse")};
}

// The check the client asks for: nothing, or the expected check value.
struct Verification {
    bool check = false;
    std::string expected;
};

Outcome ReadVerification(const Json &payload, Verification &verification) {
    if (OptionalString(payload, "verifyKey")) return CommandError("signatureNotSupported");
    std::optional<std::string> method;
    if (const auto attributes = payload.find("verifyAttributes"); attributes != payload.end() && !attributes->is_null()) {
        if (!attributes->is_object()) throw BadPayload("verifyAttributes must be an object");
        method = OptionalString(*attributes, "cryptoMethod");
    }
    auto data = OptionalBytes(payload, "verificationData");
    if (method && *method != "kcvNone" && *method != "kcvZero") return CommandError("signatureNotSupported");
    if (data && method.value_or("kcvZero") != "kcvZero") throw BadPayload("verificationData needs cryptoMethod kcvZero");
    if (data && (data->empty() || data->size() > 8)) throw BadPayload("verificationData must be 1 to 8 bytes");
    if (data) verification = {true, ToHex(*data)};
    return {};
}

// Where a new master goes: in clear (on loopback, or where --allow-clear-keys
// says so), or encrypted under the master it replaces.
Outcome PlanMaster(CommandContext &context, Shared &shared, const std::string &name,
                   const std::optional<KeyEntry> &existing, const std::optional<std::string> &decryptKey,
                   size_t keyBytes, KeyLoad &load) {
    if (existing && !existing->slot.isMaster()) return CommandError("duplicateKey", name + " is a working key");
    if (!decryptKey) {
        if (!context.fromLoopback() && !shared.options.allowClearKeys) {
            return CommandError("accessDenied", "a key in clear is taken only on a loopback connection");
        }
        const auto slot = existing ? std::optional(existing->slot) : shared.state.keys().freeMasterSlot();
        if (!slot) return CommandError("noKeyRam");
        load = {*slot, static_cast<int>(keyBytes), true};
        return {};
    }
    // A new master arrives encrypted under the one it replaces.
    if (*decryptKey != name) return Fail("unsupportedData", "a master key is loaded in clear or under its own old value");
    if (!existing) return CommandError("keyNotFound");
    if (existing->loaded != Loaded::Yes) return CommandError("keyNoValue");
    load = {existing->slot, existing->lengthBytes, false};
    return {};
}

// Where a working key goes: a slot of the master it is encrypted under.
Outcome PlanWorking(const KeyTable &table, const std::string &name, const std::optional<KeyEntry> &existing,
                    const std::optional<std::string> &decryptKey, KeyLoad &load) {
    if (!decryptKey) return Fail("unsupportedData", "a working key is loaded under a master key");
    KeyEntry master;
    if (Outcome found = FindKey(table, *decryptKey, {"K0"}, master); !found.ok()) return found;
    if (existing && (existing->slot.isMaster() || existing->slot.master != master.slot.master)) {
        return CommandError("duplicateKey", name + " lives elsewhere");
    }
    const auto slot = existing ? std::optional(existing->slot) : table.freeWorkingSlot(master.slot.master);
    if (!slot) return CommandError("noKeyRam");
    load = {*slot, master.lengthBytes, false};
    return {};
}

Json ImportResult(const KeyEntry &entry) {
    return Json{{"verificationData", EncodeBase64(FromHex(entry.kcv))},
                {"verifyAttributes",
                 {{"keyUsage", "00"}, {"algorithm", entry.algorithm}, {"modeOfUse", "V"}, {"cryptoMethod", "kcvZero"},
                  {"hashAlgorithm", nullptr}}},
                {"keyLength", entry.lengthBytes * 8}};
}

// Dies at once by SIGKILL when the step is the one --kill-at named.
void KillPoint(const Shared &shared, const char *step) {
    if (shared.options.killAt != step) return;
    std::fprintf(stderr, "qx-xfs4iot: killed at %s (--kill-at)\n", step);
    ::raise(SIGKILL);
}

// The pad's check value of the key: the first 4 bytes of eight zero bytes
// encrypted with it, as upper-case hex; `block` gets all 8 bytes so that a
// longer expected value is checked in full.
Outcome CheckValue(Pad &pad, const KeyEntry &key, std::string &kcv, std::string &block) {
    if (const PadResult result = pad.checkBlock(key, block); !result.ok()) return pad.outcome(result, "QX_EPP_PinAdd");
    kcv = block.substr(0, 8);
    return {};
}

// Whether the check value the client expects (a prefix of the block) differs from the key's.
bool CheckValueDiffers(const std::string &zeroBlock, const Verification &verification) {
    const std::string &expected = verification.expected;
    return verification.check && CRYPTO_memcmp(zeroBlock.data(), expected.data(), expected.size()) != 0;
}

// Loads `value` (clear, or encrypted under `decryptKey`) as the key `name`,
// journalled so that a crash at any step leaves the table and the pad agreeing.
Outcome StoreKey(CommandContext &context, Shared &shared, Pad &pad, const std::string &name,
                 const Attributes &attributes, const std::string &value, const Verification &verification,
                 const std::optional<std::string> &decryptKey) {
    DeviceState &state = shared.state;
    if (Outcome settled = SettlePendingChange(pad, state); !settled.ok()) return settled;
    KeyTable &table = state.keys();
    if (Outcome usable = KeyTableUsable(table); !usable.ok()) return usable;
    const auto existing = table.find(name);
    KeyLoad load;
    Outcome planned = attributes.usage == "K0"
                          ? PlanMaster(context, shared, name, existing, decryptKey, value.size(), load)
                          : PlanWorking(table, name, existing, decryptKey, load);
    if (!planned.ok()) return planned;

    KeyEntry entry{load.slot, attributes.usage, attributes.algorithm, attributes.modeOfUse,
                   static_cast<int>(value.size()), Loaded::Yes, ""};
    if (!table.begin({KeyChange::Kind::Import, name, entry, verification.expected, {}})) {
        return Fail("internalError", kNotBegun);
    }
    KillPoint(shared, "import-intent");
    std::string keyHex = ToHex(value);
    const PadResult loaded = pad.loadKey(load, keyHex);
    Wipe(keyHex);
    if (!loaded.ok()) return AbandonChange(pad, state, loaded, pad.outcome(loaded, "key load"));
    KillPoint(shared, "import-loaded");
    std::string zeroBlock;
    if (Outcome kcv = CheckValue(pad, entry, entry.kcv, zeroBlock); !kcv.ok()) {
        SettlePendingChange(pad, state);
        return kcv;
    }
    KillPoint(shared, "import-checked");
    // The pad stores before it can be checked: a key with the wrong check value is overwritten.
    Outcome outcome;
    if (CheckValueDiffers(zeroBlock, verification)) {
        const bool overwritten = OverwriteKey(pad, table, entry).ok();
        entry.loaded = overwritten ? Loaded::No : Loaded::Unknown;
        entry.kcv.clear();
        outcome = CommandError("signatureInvalid", "the key's check value differs; not stored");
    } else {
        outcome.payload = ImportResult(entry);
    }
    outcome = EndChange(state, {{name, entry}}, outcome);
    KillPoint(shared, "import-done");
    return outcome;
}

// --- Key ceremonies: a master built from clear components (handlers/key_ceremonies.h) ---

Outcome MayTakeClearKeys(const CommandContext &context, const Shared &shared) {
    if (context.fromLoopback() || shared.options.allowClearKeys) return {};
    return CommandError("accessDenied", "a key in clear is taken only on a loopback connection");
}

// One custodian's component: checked against its own check value when one is
// given, then XORed into the key; the completion gives its check value back.
Outcome AddComponent(CommandContext &context, Shared &shared, const std::string &name, const Attributes &attributes,
                     const std::string &component, const Verification &verification,
                     const std::optional<std::string> &decryptKey) {
    if (Outcome allowed = MayTakeClearKeys(context, shared); !allowed.ok()) return allowed;
    if (decryptKey) return Fail("unsupportedData", "key components are taken in clear");
    if (attributes.usage != "K0") return CommandError("useViolation", "only master keys (K0) are built from components");
    if (Outcome checked = CheckAttributes(attributes, component.size()); !checked.ok()) return checked;
    const KeyTable &table = shared.state.keys();
    if (Outcome usable = KeyTableUsable(table); !usable.ok()) return usable;
    if (const auto existing = table.find(name); existing && !existing->slot.isMaster()) {
        return CommandError("duplicateKey", name + " is a working key");
    }
    const std::string zeroBlock = ZeroBlockOf(component);
    if (CheckValueDiffers(zeroBlock, verification)) {
        return CommandError("signatureInvalid", "the component's check value differs; it is not taken");
    }
    const CeremonyAttributes built{attributes.usage, attributes.algorithm, attributes.modeOfUse,
                                   static_cast<int>(component.size())};
    if (Outcome added = shared.ceremonies.add(context, name, built, component); !added.ok()) return added;
    KeyEntry described{{}, attributes.usage, attributes.algorithm, attributes.modeOfUse, built.lengthBytes, Loaded::No,
                       zeroBlock.substr(0, 8)};
    Outcome outcome;
    outcome.payload = ImportResult(described);
    return outcome;
}

// The closing ImportKey, without a value: the key the components built goes
// to the pad as a clear master would, checked first against the check value
// the custodians expect when one is given (nothing is loaded if it differs),
// and then against the one the service computed, so that the journal proves
// the load after a crash.
Outcome LoadBuiltKey(CommandContext &context, Shared &shared, Pad &pad, const std::string &name,
                     const Attributes &attributes, Verification verification,
                     const std::optional<std::string> &decryptKey) {
    if (Outcome allowed = MayTakeClearKeys(context, shared); !allowed.ok()) return allowed;
    if (decryptKey) return Fail("unsupportedData", "a key built from components is loaded in clear");
    BuiltKey key;
    const CeremonyAttributes expected{attributes.usage, attributes.algorithm, attributes.modeOfUse, 0};
    if (Outcome finished = shared.ceremonies.finish(context, name, expected, key); !finished.ok()) return finished;
    const std::string zeroBlock = ZeroBlockOf(key.bytes());
    if (CheckValueDiffers(zeroBlock, verification)) {
        return CommandError("signatureInvalid", "the key the components built has another check value; nothing is loaded");
    }
    verification = {true, zeroBlock};
    return StoreKey(context, shared, pad, name, attributes, key.bytes(), verification, std::nullopt);
}

}  // namespace

Outcome KeyManagementImportKey(CommandContext &context, Shared &shared, Pad &pad) {
    const Json &payload = context.payload();
    const std::string name = RequiredString(payload, "key");
    const Attributes attributes = ReadAttributes(payload);
    auto value = OptionalBytes(payload, "value");
    std::string noValue;
    const WipeWhenDone wipeValue(value ? *value : noValue);
    const bool constructing = OptionalBool(payload, "constructing", false);
    if (OptionalString(payload, "vendorAttributes")) return Fail("unsupportedData", "no vendor attributes are taken");
    if (auto method = OptionalString(payload, "decryptMethod"); method && *method != "ecb") {
        return CommandError("cryptoMethodNotSupported");
    }
    Verification verification;
    if (Outcome read = ReadVerification(payload, verification); !read.ok()) return read;
    const auto decryptKey = OptionalString(payload, "decryptKey");
    if (constructing) {
        if (!value) throw BadPayload("a key component needs its value");
        return AddComponent(context, shared, name, attributes, *value, verification, decryptKey);
    }
    if (!value) {
        if (shared.ceremonies.involves(context, name)) {
            return LoadBuiltKey(context, shared, pad, name, attributes, verification, decryptKey);
        }
        throw BadPayload("value is missing");
    }
    if (Outcome checked = CheckAttributes(attributes, value->size()); !checked.ok()) return checked;
    // A whole key ends a ceremony of its name, or of the master it arrives under.
    shared.ceremonies.abandon(name, "a whole key was imported under its name");
    if (decryptKey && *decryptKey != name) shared.ceremonies.abandon(*decryptKey, "a key was imported under it");
    return StoreKey(context, shared, pad, name, attributes, *value, verification, decryptKey);
}

Outcome KeyManagementGenerateKCV(CommandContext &context, Shared &shared, Pad &pad) {
    const std::string name = RequiredString(context.payload(), "key");
    const std::string mode = RequiredString(context.payload(), "keyCheckMode");
    if (mode != "zero" && mode != "self") throw BadPayload("keyCheckMode is self or zero");
    KeyEntry key;
    if (Outcome found = FindKey(shared.state.keys(), name, {}, key); !found.ok()) return found;
    if (mode != "zero") return CommandError("modeNotSupported");
    std::string kcv, block;
    if (Outcome checked = CheckValue(pad, key, kcv, block); !checked.ok()) return checked;
    Outcome outcome;
    outcome.payload = Json{{"kcv", EncodeBase64(FromHex(kcv))}};
    return outcome;
}

Outcome KeyManagementInitialization(CommandContext &context, Shared &shared, Pad &pad) {
    // The pad clears its keys on a plain command: it has no authenticated initialization.
    if (const auto authentication = context.payload().find("authentication");
        authentication != context.payload().end() && !authentication->is_null()) {
        if (!authentication->is_object()) throw BadPayload("authentication must be an object");
        return Fail("unsupportedData", "the pad has no authenticated initialization");
    }
    DeviceState &state = shared.state;
    if (Outcome settled = SettlePendingChange(pad, state); !settled.ok()) return settled;
    KeyTable &table = state.keys();
    if (!table.begin({KeyChange::Kind::Initialize, {}, {}, {}, {}})) return Fail("internalError", kNotBegun);
    shared.ceremonies.abandonAll("the pad was initialized");
    KillPoint(shared, "initialize-intent");
    PadResult result = pad.reset(true);
    if (result.ok()) {
        KillPoint(shared, "initialize-cleared");
        result = pad.restoreSettings();
    }
    if (!result.ok()) {
        // Some keys may be gone, some not: the pad's check values say which.
        SettlePendingChange(pad, state);
        return pad.outcome(result, "QX_EPP_PinInitialization");
    }
    state.padReset();
    Settled cleared;
    const auto change = table.pending();
    for (const auto &[name, entry] : change->previous) cleared[name] = std::nullopt;
    Outcome outcome = EndChange(state, cleared, {});
    outcome.pinEffect = PinEffect::Dropped;  // the reset took any PIN with it
    KillPoint(shared, "initialize-done");
    return outcome;
}

// The pad cannot delete one key: the slot is overwritten with a random value
// and the name kept with loaded "no". A failed overwrite deletes nothing.
Outcome KeyManagementDeleteKey(CommandContext &context, Shared &shared, Pad &pad) {
    const Json &payload = context.payload();
    const std::string name = RequiredString(payload, "key");
    if (const auto authentication = payload.find("authentication");
        authentication != payload.end() && !authentication->is_null()) {
        return Fail("unsupportedData", "no authenticated delete");
    }
    DeviceState &state = shared.state;
    if (Outcome settled = SettlePendingChange(pad, state); !settled.ok()) return settled;
    KeyTable &table = state.keys();
    if (Outcome usable = KeyTableUsable(table); !usable.ok()) return usable;
    shared.ceremonies.abandon(name, "the key was deleted");
    auto key = table.find(name);
    if (!key) return CommandError("keyNotFound");
    if (!table.begin({KeyChange::Kind::Delete, name, {}, {}, {}})) return Fail("internalError", kNotBegun);
    KillPoint(shared, "delete-intent");
    const PadResult overwritten = OverwriteKey(pad, table, *key);
    if (!overwritten.ok()) return AbandonChange(pad, state, overwritten, pad.outcome(overwritten, "key overwrite"));
    KillPoint(shared, "delete-overwritten");
    key->loaded = Loaded::No;
    key->kcv.clear();
    Outcome outcome = EndChange(state, {{name, key}}, {});
    KillPoint(shared, "delete-done");
    return outcome;
}

}  // namespace xfs4iot
