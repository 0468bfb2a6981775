// SPDX-License-Identifier: Apache-2.0
// The service's figures for whoever runs an estate of terminals: the pad's
// state, the commands and their times, the connections, the PIN entries, the
// pad's line, the key table and the process, in the Prometheus exposition
// format. Labels are only words of the service's own (command names of its
// table, completion codes, reasons, usages, states): never a key name, a check
// value, a digit or anything else a client sent. Every call is thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
template <class T>
class Family;
}  // namespace prometheus

namespace xfs4iot {

// Why the service refused a connection.
enum class Refusal { Limit, Host, Origin, User };
// How a PIN entry ended; never how many digits it took.
enum class PinEnding { Enter, Auto, Cancel, TimeOut, Disconnect, Error };

// Keys of one usage in one loaded state, as the key table holds them.
struct KeyCount {
    std::string usage;   // K0, P0, D0, M0, M1, M3
    std::string loaded;  // yes, no, unknown
    std::size_t count = 0;
};

// What the health view keeps of each command: counts and time so far.
struct CommandTotals {
    double completed = 0;
    double failed = 0;  // completions other than success
    double seconds = 0;
};

class Figures {
public:
    // `commands`: the command table's names, the only command labels there are.
    // `deviceStates`: the words the pad's state can take.
    Figures(std::vector<std::string> commands, std::vector<std::string> deviceStates);
    ~Figures();
    Figures(const Figures &) = delete;
    Figures &operator=(const Figures &) = delete;

    // The figures of this process, or null when none are kept.
    static Figures *active();
    static void activate(Figures *figures);

    void deviceState(std::string_view word);
    // A frame went to the pad; one came from it; a frame sent saw no answer;
    // an answer's checksum did not match; the line was opened again after it was lost.
    void frameSent();
    void padAnswered();
    void exchangeTimedOut();
    void checksumMismatch();
    void lineReopened();

    // `command` not in the table counts as "unknown".
    void commandCompleted(std::string_view command, std::string_view code, std::chrono::duration<double> took);
    void pinEntryStarted(std::chrono::duration<double> took);
    void pinEntryEnded(PinEnding ending);
    void connectionOpened();
    void connectionClosed();
    void connectionRefused(Refusal reason);

    // Asked at each scrape: the key table, the worker's queue.
    void watchKeys(std::function<std::vector<KeyCount>()> keys);
    void watchQueue(std::function<std::size_t()> length);

    // The whole exposition, text format 0.0.4.
    std::string exposition();
    // For the health view: the pad's state word and each command's totals.
    std::string device() const;
    std::map<std::string, CommandTotals> commandTotals();

private:
    struct CommandFigures;
    void refreshAtScrape();
    CommandFigures &commandFigures(std::string_view command);

    std::shared_ptr<prometheus::Registry> registry_;
    // Families and the series made in advance, so counting takes no lookup of labels.
    prometheus::Family<prometheus::Gauge> *deviceStateFamily_;
    std::map<std::string, prometheus::Gauge *, std::less<>> deviceStates_;
    prometheus::Gauge *secondsSinceAnswer_;
    prometheus::Counter *framesSent_, *exchangeTimeouts_, *checksumMismatches_, *lineReopens_;
    prometheus::Family<prometheus::Counter> *completions_;
    prometheus::Family<prometheus::Histogram> *durations_;
    prometheus::Histogram *pinEntryStart_;
    std::map<PinEnding, prometheus::Counter *> pinEndings_;
    prometheus::Gauge *connectionsOpen_;
    std::map<Refusal, prometheus::Counter *> refusals_;
    prometheus::Family<prometheus::Gauge> *keys_;
    prometheus::Gauge *residentBytes_, *descriptors_, *queueLength_;

    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<CommandFigures>, std::less<>> commands_;
    std::string device_;
    std::chrono::steady_clock::time_point lastAnswer_;
    bool answered_ = false;
    std::function<std::vector<KeyCount>()> watchKeys_;
    std::function<std::size_t()> watchQueue_;
    std::map<std::pair<std::string, std::string>, prometheus::Gauge *> keySeries_;
};

// The process-wide figures' hooks: each does nothing when no figures are kept.
template <class Call>
void Count(Call &&call) {
    if (Figures *figures = Figures::active()) call(*figures);
}

}  // namespace xfs4iot
