// SPDX-License-Identifier: Apache-2.0
// KeyManagement: keys by name, loaded into the pad's master and working slots.
// Every change is written to the key table before the pad is told and ended
// once the pad has answered; one left unfinished (a crash, a pad that stopped
// answering, a table that could not be written) is settled from the pad's
// check values before the next change and at each connection to the pad.
#include <signal.h>

#include <openssl/crypto.h>

#include <cstdio>

#include <QX_EPP_API.h>

#include "handlers.h"
#include "keys.h"
#include "pad.h"
#include "runtime.h"

namespace xfs4iot {
namespace {

// The three strings as the request gave them; nothing is judged until CheckAttributes compares
// them with kAllowed.
struct Attributes {
    std::string usage, algorithm, modeOfUse;
};

// The key attributes this service takes: usage, the algorithms, the one mode of use.
struct AllowedAttributes {
    const char *usage;
    const char *algorithms;
    const char *modeOfUse;
};
// The algorithms field is a set of one-letter choices: "DT" takes "D" or "T". Each usage has one
// row, which lets CheckAttributes decide on the first row that matches.
constexpr AllowedAttributes kAllowed[] = {
    {"K0", "DT", "D"}, {"P0", "DT", "E"}, {"D0", "DT", "B"}, {"M0", "T", "G"}, {"M1", "D", "G"}, {"M3", "T", "G"},
};

// The row of the requested usage decides, and the first mismatch names the error: algorithm, then
// mode of use, then length. A usage without a row falls out of the loop as useViolation.
Outcome CheckAttributes(const Attributes &attributes, size_t keyBytes) {
    for (const auto &allowed : kAllowed) {
        if (attributes.usage != allowed.usage) continue;
        // The length test has to come first: find() would also accept an empty string, or the
        // whole "DT", as part of "DT".
        if (attributes.algorithm.size() != 1 ||
            std::string(allowed.algorithms).find(attributes.algorithm) == std::string::npos) {
            return CommandError("algorithmNotSupported");
        }
        if (attributes.modeOfUse != allowed.modeOfUse) return CommandError("modeNotSupported");
        const bool single = attributes.algorithm == "D";
        // "D" takes 8 bytes and nothing else; "T" takes 16 or 24. A "T" key of 8 bytes is thus
        // invalidKeyLength.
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
    // While check is false the import compares nothing. Otherwise expected holds hex digits, two
    // for each byte the client sent.
    bool check = false;
    std::string expected;
};

// Separates what is unsupported, which gets an error code, from what is malformed, which throws
// BadPayload. On success verification is filled in only if the client sent data.
Outcome ReadVerification(const Json &payload, Verification &verification) {
    if (OptionalString(payload, "verifyKey")) return CommandError("signatureNotSupported");
    std::optional<std::string> method;
    if (const auto attributes = payload.find("verifyAttributes"); attributes != payload.end() && !attributes->is_null()) {
        if (!attributes->is_object()) throw BadPayload("verifyAttributes must be an object");
        method = OptionalString(*attributes, "cryptoMethod");
    }
    auto data = OptionalBytes(payload, "verificationData");
    if (method && *method != "kcvNone" && *method != "kcvZero") return CommandError("signatureNotSupported");
    // Data without a method counts as kcvZero, while data together with kcvNone contradicts itself
    // and throws. The method kcvZero without data passes, but leaves the import with nothing to
    // compare.
    if (data && method.value_or("kcvZero") != "kcvZero") throw BadPayload("verificationData needs cryptoMethod kcvZero");
    // These bounds give 2 to 16 hex digits, the number that the import later compares with the
    // start of the pad's zero block. Empty data would make that comparison succeed for every key.
    if (data && (data->empty() || data->size() > 8)) throw BadPayload("verificationData must be 1 to 8 bytes");
    if (data) verification = {true, ToHex(*data)};
    return {};
}

// Where the key goes and how: a master loaded in clear or under its old
// value, or a working key under a master.
struct LoadPlan {
    KeySlot slot;
    int mode = 1;        // key-loading mode: the length the pad assumes
    int padNumber = 0;   // the number the library is given (verified forms)
    bool clear = false;
};

// Without decryptKey the value is taken in clear, with the number of its slot; with it, the key
// must already exist and be loaded, since its old value does the decrypting. Nothing is changed
// here: plan is filled only on success.
Outcome PlanMaster(CommandContext &context, const std::string &name, const std::optional<KeyEntry> &existing,
                   const std::optional<std::string> &decryptKey, size_t keyBytes, LoadPlan &plan) {
    KeyTable &table = State().keys();
    if (existing && !existing->slot.isMaster()) return CommandError("duplicateKey", name + " is a working key");
    if (!decryptKey) {
        if (!context.fromLoopback() && !TheRuntime().allowClearKeys) {
            return CommandError("accessDenied", "a key in clear is taken only on a loopback connection");
        }
        // A known name keeps its slot, so loading it again replaces the value in place. A free
        // slot is sought only for a new name.
        const auto slot = existing ? std::optional(existing->slot) : table.freeMasterSlot();
        if (!slot) return CommandError("noKeyRam");
        plan = {*slot, LoadMode(static_cast<int>(keyBytes)), slot->master, true};
        return {};
    }
    // A new master arrives encrypted under the one it replaces.
    if (*decryptKey != name) return Fail("unsupportedData", "a master key is loaded in clear or under its own old value");
    if (!existing) return CommandError("keyNotFound");
    if (existing->loaded != "yes") return CommandError("keyNoValue");
    // The mode follows the length on record for the old master, not that of the arriving value.
    // The number is the slot's with 0x40 added: master 3 gives 0x43.
    plan = {existing->slot, LoadMode(existing->lengthBytes), 0x40 + existing->slot.master, false};
    return {};
}

// The master is looked up first, because its slot decides where the working key may live and its
// length decides the mode.
Outcome PlanWorking(const std::string &name, const std::optional<KeyEntry> &existing,
                    const std::optional<std::string> &decryptKey, LoadPlan &plan) {
    if (!decryptKey) return Fail("unsupportedData", "a working key is loaded under a master key");
    KeyEntry master;
    if (Outcome found = FindKey(*decryptKey, {"K0"}, master); found.code != "success") return found;
    // A name is tied to its master: loading it under another one would need another slot and leave
    // the old one filled, so this is refused as a duplicate.
    if (existing && (existing->slot.isMaster() || existing->slot.master != master.slot.master)) {
        return CommandError("duplicateKey", name + " lives elsewhere");
    }
    const auto slot = existing ? std::optional(existing->slot) : State().keys().freeWorkingSlot(master.slot.master);
    if (!slot) return CommandError("noKeyRam");
    // Four numbers are set aside for each master: master 2 with working slot 1 gives 0x40 + 8 + 1
    // = 0x49. The numbers stay distinct as long as working slots run from 0 to 3.
    plan = {*slot, LoadMode(master.lengthBytes), 0x40 + 4 * slot->master + slot->working, false};
    return {};
}

// Returns the library's raw result, which PadMayHaveActed must see to tell a refusal from silence.
// What the library writes to check is not used; the import asks for the check value separately.
short LoadIntoPad(const LoadPlan &plan, const std::string &keyHex) {
    char check[16] = {};
    if (plan.slot.isMaster()) return QX_EPP_PinLoadMasterKey(plan.mode, plan.padNumber, keyHex.c_str(), check);
    return QX_EPP_PinLoadWorkKey(plan.mode, plan.slot.master, plan.padNumber, keyHex.c_str(), check);
}

// Replaces what a slot holds with a random value, so a key that must not be
// used can no longer be.
short Overwrite(const KeyEntry &key) {
    // The random value has the length on record, so the slot keeps a key of the same size. It is
    // passed with plain slot numbers, without the 0x40 that the encrypted loads add.
    std::string random = RandomKeyHex(key.lengthBytes);
    char check[16] = {};
    short result;
    if (key.slot.isMaster()) {
        result = QX_EPP_PinLoadMasterKey(LoadMode(key.lengthBytes), key.slot.master, random.c_str(), check);
    } else {
        // A working slot of -1 stands for the master itself. The mode of a working key comes from
        // its master's length, with 16 bytes assumed if the table has no such master.
        const auto master = State().keys().nameAt({key.slot.master, -1});
        const auto masterEntry = master ? State().keys().find(*master) : std::nullopt;
        result = QX_EPP_PinLoadWorkKey(LoadMode(masterEntry ? masterEntry->lengthBytes : 16), key.slot.master,
                                       key.slot.working, random.c_str(), check);
    }
    Wipe(random);
    return result;
}

// The kcv is kept as hex and sent as base64 of its bytes. Lengths are kept in bytes and sent in
// bits: 16 becomes 128.
Json ImportResult(const KeyEntry &entry) {
    return Json{{"verificationData", EncodeBase64(FromHex(entry.kcv))},
                {"verifyAttributes",
                 {{"keyUsage", "00"}, {"algorithm", entry.algorithm}, {"modeOfUse", "V"}, {"cryptoMethod", "kcvZero"},
                  {"hashAlgorithm", nullptr}}},
                {"keyLength", entry.lengthBytes * 8}};
}

constexpr const char *kNotBegun = "the key table could not be written; the pad was not changed";
constexpr const char *kNotEnded =
    "the key table could not be written: the keys of the change read unknown until it can be";

// Results that leave open whether the pad acted: the request may have reached it unanswered.
bool PadMayHaveActed(short result) { return result == -2 || result == -7 || result == -8; }

// The question Reconcile puts to the pad for a key. An empty slot (3) is an answer in itself and
// must stay apart from silence, which leaves the change pending.
PadCheck AskPad(const KeyEntry &key) {
    std::string block;
    const short result = PadCheckBlock(key, block);
    if (result == 0) return {PadCheck::Answer::Value, block};
    if (result == 3) return {PadCheck::Answer::NoValue, {}};
    return {PadMayHaveActed(result) ? PadCheck::Answer::NoAnswer : PadCheck::Answer::Refused, {}};
}

// Records how the pending change ended and tells every client.
Outcome Ended(const Settled &settled, Outcome outcome) {
    // Clients are told even if the write failed, because the keys then read differently too. In
    // that case the outcome passed in, even an error, gives way to internalError.
    const bool saved = State().keys().finish(settled);
    State().keysChanged();
    return saved ? outcome : Fail("internalError", kNotEnded);
}

// Ends the pending change with what the pad's check values prove; it stays
// pending while the pad does not answer.
Outcome SettlePendingChange() {
    // With nothing pending this is a success, so each change can call it first without asking.
    const auto change = State().keys().pending();
    if (!change) return {};
    const auto verdicts = Reconcile(*change, AskPad);
    if (!verdicts) return Fail("deviceNotReady", "an earlier key change is unsettled: the pad does not answer");
    Settled settled;
    // The verdict is a copy, so its entry can be corrected before it is recorded. If the overwrite
    // fails, the slot may still hold the unwanted key, and "unknown" says so.
    for (auto [name, verdict] : *verdicts) {
        if (verdict.overwrite && Overwrite(*verdict.entry) != 0) verdict.entry->loaded = "unknown";
        settled[name] = verdict.entry;
    }
    return Ended(settled, {});
}

// A step of the change failed: a pad that refused changed nothing; one that
// may have acted is asked what it holds.
Outcome Abandoned(short result, Outcome outcome) {
    // The result of settling is dropped on purpose: the client gets the error of its own command.
    // If the pad is still silent the change stays pending for the next attempt.
    if (PadMayHaveActed(result)) {
        SettlePendingChange();
        return outcome;
    }
    Settled unchanged;
    const auto change = State().keys().pending();
    if (change) {
        // The order matters. A new name is first marked as having no entry; then the previous
        // entries are put back over it. A refused first import of "A" leaves no "A", while a
        // refused replacement of "A" restores its old entry.
        if (change->kind == KeyChange::Kind::Import) unchanged[change->name] = std::nullopt;
        for (const auto &[name, entry] : change->previous) unchanged[name] = entry;
    }
    return Ended(unchanged, outcome);
}

}  // namespace

// Does nothing unless killAt names this step. SIGKILL cannot be caught, so no destructor or
// cleanup runs, and the next start finds just what had been written by then.
void KillPoint(const char *step) {
    if (TheRuntime().killAt != step) return;
    std::fprintf(stderr, "qx-xfs4iot: killed at %s (--kill-at)\n", step);
    ::raise(SIGKILL);
}

void SettleUnfinishedKeyChange() {
    if (!State().keys().pending()) return;
    const Outcome settled = SettlePendingChange();
    const bool done = settled.code == "success";
    std::fprintf(stderr, "qx-xfs4iot: an unfinished key change %s%s\n", done ? "is settled from the pad" : "stays: ",
                 settled.description.c_str());
}

// The request is checked first, then any earlier change is settled, the slot planned, the intent
// written, the key loaded, its check value read and the change ended. A return before begin()
// leaves the pad without the new key; after it, each way out must go through Ended or
// SettlePendingChange.
Outcome KeyManagementImportKey(CommandContext &context) {
    const Json &payload = context.payload();
    const std::string name = RequiredString(payload, "key");
    const Attributes attributes = ReadAttributes(payload);
    auto value = OptionalBytes(payload, "value");
    if (!value) throw BadPayload("value is missing");
    // Wipes the clear or encrypted value on each return and on a thrown BadPayload. It holds a
    // reference, so it must be declared after value, to be destroyed before it.
    struct Wiper {
        std::string &secret;
        ~Wiper() { Wipe(secret); }
    } wiper{*value};
    if (OptionalBool(payload, "constructing", false)) return Fail("unsupportedData", "keys are imported whole");
    if (OptionalString(payload, "vendorAttributes")) return Fail("unsupportedData", "no vendor attributes are taken");
    if (auto method = OptionalString(payload, "decryptMethod"); method && *method != "ecb") {
        return CommandError("cryptoMethodNotSupported");
    }
    Verification verification;
    if (Outcome read = ReadVerification(payload, verification); read.code != "success") return read;
    if (Outcome checked = CheckAttributes(attributes, value->size()); checked.code != "success") return checked;

    // Must come before the table is read: an unsettled change could still alter the entry found
    // under this name or which slots are free.
    if (Outcome settled = SettlePendingChange(); settled.code != "success") return settled;
    KeyTable &table = State().keys();
    if (table.lost()) return CommandError("accessDenied", "the key table is lost: " + table.problem());
    const auto existing = table.find(name);
    const auto decryptKey = OptionalString(payload, "decryptKey");
    LoadPlan plan;
    Outcome planned = attributes.usage == "K0" ? PlanMaster(context, name, existing, decryptKey, value->size(), plan)
                                               : PlanWorking(name, existing, decryptKey, plan);
    if (planned.code != "success") return planned;

    // The entry describes the key as it will be if all goes well; kcv stays empty until the pad
    // has been asked for it.
    KeyEntry entry{plan.slot, attributes.usage, attributes.algorithm, attributes.modeOfUse,
                   static_cast<int>(value->size()), "yes", ""};
    // The expected check value is written down with the intent, so it is still on record if the
    // service dies after the load.
    if (!table.begin({KeyChange::Kind::Import, name, entry, verification.expected, {}})) {
        return Fail("internalError", kNotBegun);
    }
    KillPoint("import-intent");
    std::string keyHex = ToHex(*value);
    const short result = LoadIntoPad(plan, keyHex);
    // This hex copy is outside the wiper's reach, so it is wiped before the result is looked at
    // and a failure can return.
    Wipe(keyHex);
    if (result != 0) return Abandoned(result, OutcomeOf(result, "key load"));
    KillPoint("import-loaded");
    std::string zeroBlock;
    // By now the pad has accepted the key, so the old entries cannot simply be put back; the pad's
    // check values have to decide.
    if (Outcome kcv = PadCheckValue(entry, entry.kcv, &zeroBlock); kcv.code != "success") {
        SettlePendingChange();
        return kcv;
    }
    KillPoint("import-checked");
    // The pad stores before it can be checked: a key with the wrong check value is overwritten.
    const std::string &expected = verification.expected;
    Outcome outcome;
    // Only as many digits as the client sent are compared: 3 bytes of data check the first 6
    // digits. The time CRYPTO_memcmp takes does not depend on where they differ.
    if (verification.check && CRYPTO_memcmp(zeroBlock.data(), expected.data(), expected.size()) != 0) {
        // The load has already replaced what the slot held, so a former key of this name is gone
        // too. The entry therefore stays, as "no" or, if the overwrite failed, as "unknown", and
        // its check value is cleared.
        const short overwritten = Overwrite(entry);
        entry.loaded = overwritten == 0 ? "no" : "unknown";
        entry.kcv.clear();
        outcome = CommandError("signatureInvalid", "the key's check value differs; not stored");
    } else {
        outcome.payload = ImportResult(entry);
    }
    // A rejected check value also ends here, as a finished change: the pad's state is known and
    // has to be recorded.
    outcome = Ended({{name, entry}}, outcome);
    KillPoint("import-done");
    return outcome;
}

// Answers from the key table alone, without asking the pad or settling a pending change. Keys
// whose value was deleted are listed as well, with loaded "no".
Outcome KeyManagementGetKeyDetail(CommandContext &context) {
    KeyTable &table = State().keys();
    if (table.lost()) return CommandError("accessDenied", "the key table is lost: " + table.problem());
    const auto wanted = OptionalString(context.payload(), "keyName");
    Json details = Json::object();
    for (const auto &[name, entry] : table.all()) {
        if (wanted && *wanted != name) continue;
        details[name] = Json{{"generation", nullptr},
                             {"version", nullptr},
                             {"activatingDate", nullptr},
                             {"expiryDate", nullptr},
                             {"loaded", entry.loaded},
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
    // Only a named key can be missing; without keyName an empty table gives an empty list and
    // success.
    if (wanted && details.empty()) return CommandError("keyNotFound");
    Outcome outcome;
    outcome.payload = Json{{"keyDetails", details}};
    return outcome;
}

Outcome KeyManagementGenerateKCV(CommandContext &context) {
    const std::string name = RequiredString(context.payload(), "key");
    const std::string mode = RequiredString(context.payload(), "keyCheckMode");
    if (mode != "zero" && mode != "self") throw BadPayload("keyCheckMode is self or zero");
    KeyEntry key;
    if (Outcome found = FindKey(name, {}, key); found.code != "success") return found;
    // "self" is a valid word that this pad does not serve, so it passes the payload check and is
    // refused here, after the key lookup. For an unknown key the lookup's error comes first.
    if (mode != "zero") return CommandError("modeNotSupported");
    std::string kcv;
    if (Outcome checked = PadCheckValue(key, kcv); checked.code != "success") return checked;
    Outcome outcome;
    outcome.payload = Json{{"kcv", EncodeBase64(FromHex(kcv))}};
    return outcome;
}

// Clears the pad's keys as one recorded change. Unlike import and delete, it does not refuse a
// lost key table.
Outcome KeyManagementInitialization(CommandContext &context) {
    if (OptionalString(context.payload(), "authentication")) return Fail("unsupportedData", "no authentication is needed");
    if (Outcome settled = SettlePendingChange(); settled.code != "success") return settled;
    KeyTable &table = State().keys();
    if (!table.begin({KeyChange::Kind::Initialize, {}, {}, {}, {}})) return Fail("internalError", kNotBegun);
    KillPoint("initialize-intent");
    short result = QX_EPP_PinInitialization(1);
    if (result == 0) {
        KillPoint("initialize-cleared");
        // The settings are restored before the change is ended, and a failure here takes the same
        // path as a failed initialization, although the keys were already cleared.
        result = RestorePadSettings();
    }
    if (result != 0) {
        // Some keys may be gone, some not: the pad's check values say which.
        SettlePendingChange();
        return OutcomeOf(result, "QX_EPP_PinInitialization");
    }
    // The change's own list of previous entries says which names to remove. An empty optional
    // drops the name altogether, unlike a delete, which keeps it.
    Settled cleared;
    const auto change = table.pending();
    for (const auto &[name, entry] : change->previous) cleared[name] = std::nullopt;
    Outcome outcome = Ended(cleared, {});
    outcome.pinEffect = PinEffect::Dropped;  // the reset took any PIN with it
    KillPoint("initialize-done");
    return outcome;
}

// The pad cannot delete one key: the slot is overwritten with a random value
// and the name kept with loaded "no". A failed overwrite deletes nothing.
Outcome KeyManagementDeleteKey(CommandContext &context) {
    const Json &payload = context.payload();
    const std::string name = RequiredString(payload, "key");
    if (const auto authentication = payload.find("authentication");
        authentication != payload.end() && !authentication->is_null()) {
        return Fail("unsupportedData", "no authenticated delete");
    }
    if (Outcome settled = SettlePendingChange(); settled.code != "success") return settled;
    KeyTable &table = State().keys();
    if (table.lost()) return CommandError("accessDenied", "the key table is lost: " + table.problem());
    // A local copy: the edits below reach the table only through Ended. A key already marked "no"
    // is still found, so deleting it again overwrites the slot once more.
    auto key = table.find(name);
    if (!key) return CommandError("keyNotFound");
    if (!table.begin({KeyChange::Kind::Delete, name, {}, {}, {}})) return Fail("internalError", kNotBegun);
    KillPoint("delete-intent");
    const short result = Overwrite(*key);
    // If the pad refused, the previous entry is put back and the key stays usable; if it fell
    // silent, its check values decide.
    if (result != 0) return Abandoned(result, OutcomeOf(result, "key overwrite"));
    KillPoint("delete-overwritten");
    // The name keeps its slot for a later import. A deleted master can then come back only in
    // clear, as loading it under its old value needs loaded "yes" and gets keyNoValue.
    key->loaded = "no";
    key->kcv.clear();
    Outcome outcome = Ended({{name, key}}, {});
    KillPoint("delete-done");
    return outcome;
}

}  // namespace xfs4iot
