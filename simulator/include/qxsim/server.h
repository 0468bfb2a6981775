// SPDX-License-Identifier: Apache-2.0
// Serves the pad model on a file descriptor (a pty master or a serial line) on a
// background thread: decodes the host's frames, answers them, sends key reports,
// paces its output at the line speed and plays faults.
#pragma once

#include "qxsim/faults.h"
#include "qxsim/pad_model.h"
#include "qxsim/protocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace qxsim {

// The model and the lock every thread takes before touching it.
struct SharedPad {
    explicit SharedPad(ModelOptions options = {}) : model(std::move(options)) {}
    PadModel model;
    std::mutex mutex;
    std::condition_variable changed;  // notified after every command and key press
};

struct ServerOptions {
    // Both directions at the line speed, ten bit times a byte: a host frame counts
    // as arrived when its last byte would have crossed the line, a reply leaves
    // byte by byte as a real line would carry it.
    bool pace = true;
    int baud = 9600;
    unsigned seed = 1;
    double faultRate = 0.0;  // chance that a reply gets a random fault
    std::chrono::milliseconds lateAnswerDelay{5000};
    std::chrono::milliseconds headerGap{700};
    std::chrono::milliseconds disconnectTime{3000};
    std::chrono::milliseconds frameGapLimit{1000};  // a half frame older than this is dropped
};

class PadServer {
public:
    // Called with the lock held after each command; the program saves the state here.
    using CommandHook = std::function<void(const Command &, const Reply &)>;

    PadServer(SharedPad &pad, int fd, ServerOptions options, CommandHook hook = {});
    ~PadServer();
    PadServer(const PadServer &) = delete;
    PadServer &operator=(const PadServer &) = delete;

    void start();
    void stop();
    // Presses a key on the pad's front panel: under the model's lock, then tells
    // the waiters and wakes the serving thread to send what the key reports.
    void press(Key key);
    // The next reply (or, for DropKeyByte, the next key report) gets this fault.
    void injectFault(Fault fault);
    // The next command but a version request is answered with this status and
    // no data, and not carried out: the pad refusing it as a real one might.
    void injectStatus(std::uint8_t status);
    // Chance (0 to 1) that a reply gets a fault drawn at random from the seeded generator.
    void setFaultRate(double rate);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Pending {
        TimePoint due;
        Bytes bytes;
    };
    struct Arrival {
        TimePoint due;  // when the frame's last byte has crossed the line
        HostEvent event;
    };

    void wake();
    void run();
    void receive(const std::uint8_t *data, std::size_t count, TimePoint now);
    void answerArrived(TimePoint now);
    void answer(const HostEvent &event);
    void queueReply(Bytes frame);
    void queueKeyReports();
    void schedule(Bytes bytes, TimePoint due);
    void flushDue();
    void writePaced(const Bytes &bytes);
    std::optional<Fault> takeReplyFault();
    std::optional<std::uint8_t> takeStatus(const Command &command);
    std::chrono::nanoseconds byteTime() const;
    std::chrono::nanoseconds pollTimeout() const;

    SharedPad &pad_;
    int fd_;
    ServerOptions options_;
    CommandHook hook_;
    FrameDecoder decoder_;
    std::deque<Pending> output_;
    std::deque<Arrival> arriving_;
    std::mt19937 random_;
    // When the last byte read has crossed the line; the host's next byte starts crossing no earlier.
    TimePoint inputLineFree_{};
    TimePoint deadUntil_{};

    std::mutex faultMutex_;
    std::deque<Fault> faults_;
    double faultRate_ = 0.0;
    bool dropNextKey_ = false;
    std::optional<std::uint8_t> nextStatus_;

    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace qxsim
