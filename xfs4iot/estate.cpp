// SPDX-License-Identifier: Apache-2.0
#include "estate.h"

#include <map>
#include <vector>

#include "handlers/command_table.h"
#include "metrics/journal.h"
#include "protocol/client_text.h"

namespace xfs4iot {

namespace {

// Passes finished commands and pad state changes on to the figures, the health history and the
// journal or log. The constructor registers a completion callback that uses this object, and the
// destructor puts the plain log line back so that no later completion reaches it. With counting
// off, figures_ and history_ both stay null, and the methods that need them do nothing or return a
// fixed answer.
std::vector<std::string> TableCommands() {
    std::vector<std::string> names;
    for (const auto kind : {ServiceKind::Publisher, ServiceKind::Pad, ServiceKind::Chip}) {
        for (const auto &[name, row] : Commands(kind)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> DeviceWords() {
    std::vector<std::string> words;
    for (const auto device : {Device::Starting, Device::Online, Device::Offline, Device::NoDevice, Device::HardwareError}) {
        words.emplace_back(DeviceWord(device));
    }
    return words;
}

// How a PIN entry ended, from its completion: a person's key, the pad's
// auto end, a Cancel, its time, its client leaving, or a failure.
PinEnding EndingOf(const CompletionNote &note) {
    if (note.code == "success") {
        // value() throws on anything but an object, so the payload's shape is tested first. A
        // missing completion field gives an empty string, which is counted as Enter.
        const std::string completion =
            note.payload && note.payload->is_object() ? note.payload->value("completion", std::string()) : "";
        if (completion == "auto") return PinEnding::Auto;
        if (completion == "cancel" || completion == "clear") return PinEnding::Cancel;
        return PinEnding::Enter;
    }
    if (note.code == "timeOut") return PinEnding::TimeOut;
    // With no peer left to ask, or one that has gone, the cancel is put down to the disconnect; a
    // client still connected counts as Cancel.
    if (note.code == "canceled") return !note.peer || note.peer->left() ? PinEnding::Disconnect : PinEnding::Cancel;
    return PinEnding::Error;
}

std::vector<KeyCount> CountKeys(const KeyTable &table) {
    std::map<std::pair<std::string, std::string>, std::size_t> counts;
    // Groups by usage and loaded word together: two D0 keys with the same loaded word give one
    // entry with count 2, while a differing word starts a second entry.
    for (const auto &[name, key] : table.all()) ++counts[{key.usage, LoadedWord(key.loaded)}];
    std::vector<KeyCount> keys;
    for (const auto &[labels, count] : counts) keys.push_back({labels.first, labels.second, count});
    return keys;
}

}  // namespace

Estate::Estate(bool counting, bool journal) : journal_(journal) {
    if (counting) {
        figures_ = std::make_unique<Figures>(TableCommands(), DeviceWords());
        // The history refers to the figures, so they are created first. The members are declared
        // in the same order, which destroys the history before the figures.
        history_ = std::make_unique<HealthHistory>(*figures_);
        history_->stateChanged(DeviceWord(Device::Starting));
        history_->sample();  // nothing done yet: the first interval shows what the service did in it
        Figures::activate(figures_.get());
    }
    WatchCompletions([this](const CompletionNote &note) {
        const double seconds = std::chrono::duration<double>(note.took).count();
        if (journal_) {
            JournalCommandEntry({Loggable(note.command), note.requestId, note.code, seconds,
                                 note.peer ? note.peer->connectionName() : std::string_view(),
                                 note.peer ? note.peer->user() : std::nullopt});
        } else {
            LogCompletionLine(note);
        }
        if (!figures_) return;
        // Commands outside the tables share the label "unknown", so a name the service does not
        // have never becomes a label of its own.
        figures_->commandCompleted(note.inTable ? note.command : std::string_view("unknown"), note.code, note.took);
        if (note.inTable && note.command == "Keyboard.PinEntry") figures_->pinEntryEnded(EndingOf(note));
    });
}

Estate::~Estate() {
    // Replaced before the members are destroyed, since the old callback reads figures_ and
    // journal_.
    WatchCompletions(LogCompletionLine);
    Figures::activate(nullptr);
}

void Estate::watch(Worker &worker, const DeviceState &state) {
    if (!figures_) return;
    figures_->watchQueue([&worker] { return worker.queueLength(); });
    figures_->watchKeys([&state] { return CountKeys(state.keys()); });
}

void Estate::deviceChanged(Device device) {
    const char *word = DeviceWord(device);
    if (journal_) JournalDeviceState(word);
    // Testing figures_ is enough for history_ too, as the constructor creates both or neither. The
    // journal entry above does not depend on counting.
    if (!figures_) return;
    figures_->deviceState(word);
    history_->stateChanged(word);
}

void Estate::sample() {
    if (history_) history_->sample();
}

std::string Estate::healthJson() const { return history_ ? history_->json() : "{\"counting\":false}"; }

std::string Estate::exposition() { return figures_ ? figures_->exposition() : ""; }

}  // namespace xfs4iot
