// SPDX-License-Identifier: Apache-2.0
#include "metrics/figures.h"

#include <unistd.h>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace xfs4iot {

namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

// Counts what the service does and renders it as Prometheus text. The constructor registers the
// families and the series known in advance; after that, event methods only update them, and values
// that need measuring are read in refreshAtScrape just before exposition collects the registry.
// mutex_ guards the maps, the device word, the last answer's time and the watch functions, while
// the metric objects do their own synchronising. This pointer lets code without a reference find
// the active instance, and it is null when there is none.
std::atomic<Figures *> gActive{nullptr};

// From a status poll of a millisecond to a PIN entry that waits out its minute.
const prometheus::Histogram::BucketBoundaries &PadBuckets() {
    // Upper bounds in seconds: an observation of 0.003 falls in the 0.005 bucket, and one above 60
    // only in the implicit +Inf bucket.
    static const prometheus::Histogram::BucketBoundaries buckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                                 0.5,   1,      2.5,   5,    10,    30,    60};
    return buckets;
}

// Stands in for commands that were not named to the constructor, so that a client sending made-up
// names cannot add a series for each.
constexpr std::string_view kUnknownCommand = "unknown";

const char *EndingWord(PinEnding ending) {
    // Without a default label a compiler can warn when an ending is added but not handled. Error
    // leaves the switch for the return below, which also covers values outside the enumeration.
    switch (ending) {
    case PinEnding::Enter: return "enter";
    case PinEnding::Auto: return "auto";
    case PinEnding::Cancel: return "cancel";
    case PinEnding::TimeOut: return "timeout";
    case PinEnding::Disconnect: return "disconnect";
    case PinEnding::Error: break;
    }
    return "error";
}

const char *RefusalWord(Refusal reason) {
    switch (reason) {
    case Refusal::Limit: return "limit";
    case Refusal::Host: return "host";
    case Refusal::Origin: return "origin";
    case Refusal::User: break;
    }
    return "user";
}

double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    // The first two fields of statm are the total and the resident size, both in pages: 5000
    // resident pages of 4096 bytes make 20480000. An unreadable file gives 0.
    double pages = 0, resident = 0;
    if (!(statm >> pages >> resident)) return 0;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double OpenDescriptors() {
    std::error_code error;
    double count = 0;
    // The error-code forms keep a failed listing from throwing; the loop then ends with what it
    // has counted.
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
        ++count;
    }
    return count > 0 ? count - 1 : 0;  // the listing's own descriptor
}

}  // namespace

// One command's series: its time, and its completions by code (made as codes appear).
struct Figures::CommandFigures {
    // Also the value of the command label, so series added later for new codes agree with the
    // histogram's.
    std::string name;
    prometheus::Histogram *duration;
    // The pointers belong to the registry's family and stay valid as long as it does. std::less<>
    // lets a string_view be looked up without building a string.
    std::map<std::string, prometheus::Counter *, std::less<>> byCode;
};

// Series made here read 0 from the first scrape instead of appearing with their first event, so a
// rate over them has a starting point. Those by completion code or by key usage are added later,
// as their labels become known.
Figures::Figures(std::vector<std::string> commands, std::vector<std::string> deviceStates)
    : registry_(std::make_shared<prometheus::Registry>()) {
    auto &registry = *registry_;
    deviceStateFamily_ = &BuildGauge()
                              .Name("qx_xfs4iot_device_state")
                              .Help("The pad's state as Common.Status reports it: 1 for the state it is in, 0 for the others")
                              .Register(registry);
    for (const auto &word : deviceStates) deviceStates_[word] = &deviceStateFamily_->Add({{"state", word}});
    secondsSinceAnswer_ = &BuildGauge()
                               .Name("qx_xfs4iot_pad_seconds_since_answer")
                               .Help("Seconds since the pad last sent a frame (-1 before its first)")
                               .Register(registry)
                               .Add({});
    // Stays at -1 until padAnswered has been called, since refreshAtScrape leaves it alone before
    // that.
    secondsSinceAnswer_->Set(-1);
    auto counter = [&registry](const char *name, const char *help) {
        return &BuildCounter().Name(name).Help(help).Register(registry).Add({});
    };
    framesSent_ = counter("qx_xfs4iot_pad_exchanges_total", "Frames sent to the pad, each an exchange of the line");
    exchangeTimeouts_ = counter("qx_xfs4iot_pad_timeouts_total", "Frames sent to the pad that saw no answer");
    checksumMismatches_ =
        counter("qx_xfs4iot_pad_checksum_mismatches_total", "Answers of the pad whose checksum did not match");
    lineReopens_ = counter("qx_xfs4iot_pad_reopens_total", "Times the pad's line was opened again after it was lost");

    completions_ = &BuildCounter()
                        .Name("qx_xfs4iot_commands_total")
                        .Help("Commands completed, by command and completion code")
                        .Register(registry);
    durations_ = &BuildHistogram()
                      .Name("qx_xfs4iot_command_duration_seconds")
                      .Help("Time from a command's acknowledge to its completion")
                      .Register(registry);
    for (const auto &name : commands) commandFigures(name);
    // commandCompleted falls back on this entry without checking that it was found, so it must
    // exist before the first completion.
    commandFigures(kUnknownCommand);
    pinEntryStart_ = &BuildHistogram()
                          .Name("qx_xfs4iot_pin_entry_start_seconds")
                          .Help("Time from a Keyboard.PinEntry's acknowledge to the pad's keypad taking digits")
                          .Register(registry)
                          .Add({}, PadBuckets());

    auto &pinFamily = BuildCounter()
                          .Name("qx_xfs4iot_pin_entries_total")
                          .Help("PIN entries by how they ended (enter, auto, cancel, timeout, disconnect, error)")
                          .Register(registry);
    // pinEntryEnded looks an ending up with at(), which throws for a missing one, so a new ending
    // has to be added to this list as well.
    for (const auto ending : {PinEnding::Enter, PinEnding::Auto, PinEnding::Cancel, PinEnding::TimeOut,
                              PinEnding::Disconnect, PinEnding::Error}) {
        pinEndings_[ending] = &pinFamily.Add({{"ending", EndingWord(ending)}});
    }
    connectionsOpen_ = &BuildGauge()
                            .Name("qx_xfs4iot_connections_open")
                            .Help("WebSocket sessions open now")
                            .Register(registry)
                            .Add({});
    auto &refusalFamily = BuildCounter()
                              .Name("qx_xfs4iot_connections_refused_total")
                              .Help("Connections refused, by reason (limit, host, origin, user)")
                              .Register(registry);
    // As with the endings, connectionRefused relies on every reason being listed here.
    for (const auto reason : {Refusal::Limit, Refusal::Host, Refusal::Origin, Refusal::User}) {
        refusals_[reason] = &refusalFamily.Add({{"reason", RefusalWord(reason)}});
    }
    keys_ = &BuildGauge()
                 .Name("qx_xfs4iot_keys")
                 .Help("Keys in the key table, by usage and loaded state")
                 .Register(registry);
    auto gauge = [&registry](const char *name, const char *help) {
        return &BuildGauge().Name(name).Help(help).Register(registry).Add({});
    };
    residentBytes_ = gauge("qx_xfs4iot_resident_memory_bytes", "The service's resident memory");
    descriptors_ = gauge("qx_xfs4iot_open_descriptors", "The service's open file descriptors");
    queueLength_ = gauge("qx_xfs4iot_worker_queue_length", "Commands waiting for the pad's worker");
    // Needs the gauges in deviceStates_, so it follows their creation.
    deviceState("starting");
}

Figures::~Figures() {
    // The exchange clears the pointer only if it still names this object, so destroying an old
    // instance does not switch off a newer one. On a mismatch it overwrites its first argument,
    // hence the local copy.
    Figures *self = this;
    gActive.compare_exchange_strong(self, nullptr);
}

// The acquire here pairs with the release in activate, so a thread that sees the pointer also sees
// the finished object behind it.
Figures *Figures::active() { return gActive.load(std::memory_order_acquire); }
void Figures::activate(Figures *figures) { gActive.store(figures, std::memory_order_release); }

void Figures::deviceState(std::string_view word) {
    std::lock_guard lock(mutex_);
    device_ = word;
    // Exactly one gauge reads 1 when the word is among the constructor's states. For another word
    // all of them read 0, while device() still returns it.
    for (auto &[state, gauge] : deviceStates_) gauge->Set(state == word ? 1 : 0);
}

void Figures::frameSent() { framesSent_->Increment(); }

void Figures::padAnswered() {
    std::lock_guard lock(mutex_);
    // Only the time is noted here, on a clock that is not moved by changes of the system time; the
    // age is worked out at the scrape.
    lastAnswer_ = std::chrono::steady_clock::now();
    answered_ = true;
}

void Figures::exchangeTimedOut() { exchangeTimeouts_->Increment(); }
void Figures::checksumMismatch() { checksumMismatches_->Increment(); }
void Figures::lineReopened() { lineReopens_->Increment(); }

// Under mutex_, or from the constructor.
Figures::CommandFigures &Figures::commandFigures(std::string_view command) {
    if (const auto found = commands_.find(command); found != commands_.end()) return *found->second;
    auto made = std::make_unique<CommandFigures>();
    made->name = command;
    made->duration = &durations_->Add({{"command", made->name}}, PadBuckets());
    return *commands_.emplace(made->name, std::move(made)).first->second;
}

void Figures::commandCompleted(std::string_view command, std::string_view code, std::chrono::duration<double> took) {
    prometheus::Counter *completed = nullptr;
    prometheus::Histogram *duration = nullptr;
    {
        // The lock covers finding or adding the series. The updates come after it, because the
        // pointers stay valid and the metrics can be updated from several threads.
        std::lock_guard lock(mutex_);
        const auto known = commands_.find(command);
        auto &figures = known != commands_.end() ? *known->second : *commands_.find(kUnknownCommand)->second;
        auto byCode = figures.byCode.find(code);
        // The first completion with a new code adds its counter; later ones find it in the map.
        if (byCode == figures.byCode.end()) {
            const std::string codeText(code);
            byCode = figures.byCode.emplace(codeText, &completions_->Add({{"command", figures.name}, {"code", codeText}}))
                         .first;
        }
        completed = byCode->second;
        duration = figures.duration;
    }
    completed->Increment();
    duration->Observe(took.count());
}

void Figures::pinEntryStarted(std::chrono::duration<double> took) { pinEntryStart_->Observe(took.count()); }
void Figures::pinEntryEnded(PinEnding ending) { pinEndings_.at(ending)->Increment(); }
void Figures::connectionOpened() { connectionsOpen_->Increment(); }
void Figures::connectionClosed() { connectionsOpen_->Decrement(); }
void Figures::connectionRefused(Refusal reason) { refusals_.at(reason)->Increment(); }

// Replaces the source of the key counts. It is called at each scrape with mutex_ held, so it
// should be quick and keep clear of the methods here that lock it; the same goes for watchQueue.
void Figures::watchKeys(std::function<std::vector<KeyCount>()> keys) {
    std::lock_guard lock(mutex_);
    watchKeys_ = std::move(keys);
}

void Figures::watchQueue(std::function<std::size_t()> length) {
    std::lock_guard lock(mutex_);
    watchQueue_ = std::move(length);
}

// Brings the measured values up to date, so they cost nothing between scrapes. Sources that have
// not been set leave their gauges as they are.
void Figures::refreshAtScrape() {
    std::lock_guard lock(mutex_);
    if (answered_) {
        secondsSinceAnswer_->Set(std::chrono::duration<double>(std::chrono::steady_clock::now() - lastAnswer_).count());
    }
    if (watchKeys_) {
        // A usage no longer held reads 0 rather than vanishing.
        for (auto &[labels, gauge] : keySeries_) gauge->Set(0);
        for (const auto &key : watchKeys_()) {
            // operator[] adds a null pointer for a new pair of usage and loaded state, which the
            // next line turns into a series. Each pair should come once in the list, as Set
            // replaces the value and does not add to it.
            auto &series = keySeries_[{key.usage, key.loaded}];
            if (!series) series = &keys_->Add({{"usage", key.usage}, {"loaded", key.loaded}});
            series->Set(static_cast<double>(key.count));
        }
    }
    if (watchQueue_) queueLength_->Set(static_cast<double>(watchQueue_()));
    residentBytes_->Set(ResidentBytes());
    descriptors_->Set(OpenDescriptors());
}

std::string Figures::exposition() {
    // Has to come before Collect, which copies the gauges' current values. mutex_ is released
    // again by the time the text is built.
    refreshAtScrape();
    return prometheus::TextSerializer().Serialize(registry_->Collect());
}

std::string Figures::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

// Sums up each command that has completed at least once. Five completions with "success" and two
// with another code give completed 7 and failed 2, and seconds / completed is the mean time.
std::map<std::string, CommandTotals> Figures::commandTotals() {
    std::lock_guard lock(mutex_);
    std::map<std::string, CommandTotals> totals;
    for (const auto &[name, figures] : commands_) {
        // The histogram already holds the count and the sum of the times, so no separate totals
        // are kept.
        const auto histogram = figures->duration->Collect().histogram;
        if (histogram.sample_count == 0) continue;
        CommandTotals &one = totals[name];
        one.completed = static_cast<double>(histogram.sample_count);
        one.seconds = histogram.sample_sum;
        for (const auto &[code, counter] : figures->byCode) {
            if (code != "success") one.failed += counter->Value();
        }
    }
    return totals;
}

}  // namespace xfs4iot
