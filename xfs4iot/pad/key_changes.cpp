// SPDX-License-Identifier: Apache-2.0
#include "pad/key_changes.h"

#include <cstdio>

namespace xfs4iot {
namespace {

// Ends journalled key changes by turning pad results into table entries. SettlePendingChange has
// Reconcile read the slots through AskPad, carries out the overwrites it orders, and hands the
// entries to EndChange, which writes and announces them. AbandonChange takes that path only when
// the pad may have acted; otherwise it puts back the entries recorded when the change began.
constexpr const char *kNotEnded =
    "the key table could not be written: the keys of the change read unknown until it can be";

PadCheck AskPad(Pad &pad, const KeyEntry &key) {
    std::string block;
    const PadResult result = pad.checkBlock(key, block);
    if (result.ok()) return {PadCheck::Answer::Value, block};
    if (result.noValue()) return {PadCheck::Answer::NoValue, {}};
    // A command that may have acted proves nothing, so it counts as no answer and keeps the change
    // pending.
    return {result.mayHaveActed() ? PadCheck::Answer::NoAnswer : PadCheck::Answer::Refused, {}};
}

}  // namespace

PadResult OverwriteKey(Pad &pad, const KeyTable &table, const KeyEntry &key) {
    const auto master = table.nameAt({key.slot.master, -1});
    const auto masterEntry = master ? table.find(*master) : std::nullopt;
    return pad.overwrite(key, masterEntry ? masterEntry->lengthBytes : 16);
}

Outcome EndChange(DeviceState &state, const Settled &settled, Outcome outcome) {
    const bool saved = state.keys().finish(settled);
    state.keysChanged();
    return saved ? outcome : Fail("internalError", kNotEnded);
}

Outcome SettlePendingChange(Pad &pad, DeviceState &state) {
    const auto change = state.keys().pending();
    if (!change) return {};
    const auto verdicts = Reconcile(*change, [&pad](const KeyEntry &key) { return AskPad(pad, key); });
    if (!verdicts) return Fail("deviceNotReady", "an earlier key change is unsettled: the pad does not answer");
    Settled settled;
    for (auto [name, verdict] : *verdicts) {
        // If the overwrite fails, the rejected key may still be in the slot, so its entry reads
        // Unknown instead of No.
        if (verdict.overwrite && !OverwriteKey(pad, state.keys(), *verdict.entry).ok()) {
            verdict.entry->loaded = Loaded::Unknown;
        }
        settled[name] = verdict.entry;
    }
    return EndChange(state, settled, {});
}

Outcome AbandonChange(Pad &pad, DeviceState &state, PadResult result, Outcome outcome) {
    if (result.mayHaveActed()) {
        SettlePendingChange(pad, state);
        return outcome;
    }
    Settled unchanged;
    const auto change = state.keys().pending();
    if (change) {
        // nullopt erases a newly imported name. The loop below then puts back an earlier key of
        // that name, so a refused replacement keeps the old one.
        if (change->kind == KeyChange::Kind::Import) unchanged[change->name] = std::nullopt;
        for (const auto &[name, entry] : change->previous) unchanged[name] = entry;
    }
    return EndChange(state, unchanged, outcome);
}

void SettleUnfinishedKeyChange(Pad &pad, DeviceState &state) {
    if (!state.keys().pending()) return;
    const Outcome settled = SettlePendingChange(pad, state);
    std::fprintf(stderr, "qx-xfs4iot: an unfinished key change %s%s\n",
                 settled.ok() ? "is settled from the pad" : "stays: ", settled.description.c_str());
}

}  // namespace xfs4iot
