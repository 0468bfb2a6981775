// SPDX-License-Identifier: Apache-2.0
#include "metrics/health.h"

#include <nlohmann/json.hpp>

namespace xfs4iot {

namespace {

// Keeps a bounded history of command totals and pad states, and turns it into JSON on request.
// Samples and state changes go into two deques under one mutex, oldest dropped first, and the JSON
// call reads both under that same mutex. Times leave as milliseconds since the system clock's
// epoch.
long long Millis(HealthHistory::Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

void HealthHistory::sample() {
    // Copied before the lock is taken, so this mutex is not held while the figures gather their
    // totals.
    Sample taken{Clock::now(), figures_.commandTotals()};
    std::lock_guard lock(mutex_);
    samples_.push_back(std::move(taken));
    while (samples_.size() > kSamples) samples_.pop_front();
}

void HealthHistory::stateChanged(const std::string &word) {
    std::lock_guard lock(mutex_);
    // A repeated word adds nothing, so neighbouring entries always differ.
    if (!states_.empty() && states_.back().state == word) return;
    states_.push_back({Clock::now(), word});
    while (states_.size() > kStateChanges) states_.pop_front();
}

std::string HealthHistory::json() const {
    using nlohmann::json;
    json view{{"interval", kInterval.count()}, {"device", figures_.device()}, {"now", Millis(Clock::now())}};
    json states = json::array(), samples = json::array();
    {
        // One lock covers both lists, so they show the same moment; dumping the text happens after
        // its release.
        std::lock_guard lock(mutex_);
        for (const auto &change : states_) states.push_back({{"t", Millis(change.at)}, {"state", change.state}});
        for (const auto &taken : samples_) {
            json commands = json::object();
            for (const auto &[name, totals] : taken.commands) {
                commands[name] = {{"completed", totals.completed}, {"failed", totals.failed}, {"seconds", totals.seconds}};
            }
            samples.push_back({{"t", Millis(taken.at)}, {"commands", std::move(commands)}});
        }
    }
    view["states"] = std::move(states);
    view["samples"] = std::move(samples);
    return view.dump();
}

}  // namespace xfs4iot
