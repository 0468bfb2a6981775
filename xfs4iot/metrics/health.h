// SPDX-License-Identifier: Apache-2.0
// The console's health view: the figures sampled every few seconds over the
// last minutes, and the pad's changes of state, as JSON for the page's charts.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "metrics/figures.h"

namespace xfs4iot {

class HealthHistory {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::seconds kInterval{2};
    static constexpr std::size_t kSamples = 300;      // ten minutes
    static constexpr std::size_t kStateChanges = 100;

    explicit HealthHistory(Figures &figures) : figures_(figures) {}

    // Takes a sample of the figures now (the io thread's timer, every kInterval).
    void sample();
    // The pad's state changed to `word` (any thread).
    void stateChanged(const std::string &word);
    // {"interval": s, "device": word, "states": [{"t", "state"}], "samples": [{"t", "commands": {name: {...}}}]}
    std::string json() const;

private:
    struct Sample {
        Clock::time_point at;
        std::map<std::string, CommandTotals> commands;
    };
    struct StateChange {
        Clock::time_point at;
        std::string state;
    };

    Figures &figures_;
    mutable std::mutex mutex_;
    std::deque<Sample> samples_;
    std::deque<StateChange> states_;
};

}  // namespace xfs4iot
