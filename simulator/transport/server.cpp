// SPDX-License-Identifier: Apache-2.0
#include "qxsim/server.h"

#include "qxsim/hex.h"
#include "wire/command_codes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qxsim {
namespace {

constexpr std::uint8_t kUnknownStatus = 0x99;

// The faults a random draw picks from; a dropped key byte needs a key, not a reply.
constexpr Fault kReplyFaults[] = {Fault::NoAnswer,      Fault::LateAnswer,  Fault::GarbageBeforeStart,
                                  Fault::HeaderGap,     Fault::TruncatedBody, Fault::WrongStatus,
                                  Fault::Disconnect};

}  // namespace

PadServer::PadServer(SharedPad &pad, int fd, ServerOptions options, CommandHook hook)
    : pad_(pad), fd_(fd), options_(options), hook_(std::move(hook)), random_(options.seed),
      faultRate_(std::clamp(options.faultRate, 0.0, 1.0)) {
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

PadServer::~PadServer() {
    stop();
    for (int end : wakePipe_)
        if (end >= 0) close(end);
}

void PadServer::start() {
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void PadServer::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake();
    thread_.join();
}

void PadServer::wake() {
    if (wakePipe_[1] < 0) return;
    const char one = 1;
    [[maybe_unused]] auto written = write(wakePipe_[1], &one, 1);
}

void PadServer::press(Key key) {
    {
        std::lock_guard lock(pad_.mutex);
        pad_.model.pressKey(key);
    }
    pad_.changed.notify_all();
    wake();
}

void PadServer::injectFault(Fault fault) {
    std::lock_guard lock(faultMutex_);
    if (fault == Fault::DropKeyByte) dropNextKey_ = true;
    else faults_.push_back(fault);
}

void PadServer::setFaultRate(double rate) {
    std::lock_guard lock(faultMutex_);
    faultRate_ = std::clamp(rate, 0.0, 1.0);
}

void PadServer::injectStatus(std::uint8_t status) {
    std::lock_guard lock(faultMutex_);
    nextStatus_ = status;
}

// The status armed for this command, once. A version request is left alone:
// a host asks for it to see that the pad is there, not for work it refuses.
std::optional<std::uint8_t> PadServer::takeStatus(const Command &command) {
    std::lock_guard lock(faultMutex_);
    if (command.kind == Command::Kind::Request && command.code == qx::command::kReadVersion) return std::nullopt;
    return std::exchange(nextStatus_, std::nullopt);
}

std::optional<Fault> PadServer::takeReplyFault() {
    double rate = 0.0;
    {
        std::lock_guard lock(faultMutex_);
        if (!faults_.empty()) {
            Fault fault = faults_.front();
            faults_.pop_front();
            return fault;
        }
        rate = faultRate_;
    }
    if (rate > 0.0 && std::uniform_real_distribution<>(0.0, 1.0)(random_) < rate)
        return kReplyFaults[random_() % std::size(kReplyFaults)];
    return std::nullopt;
}

void PadServer::run() {
    std::uint8_t buffer[512];
    while (!stopping_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        const auto wait = pollTimeout();
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                               static_cast<long>(wait.count() % 1'000'000'000)};
        const int ready = ppoll(fds, 2, &timeout, nullptr);
        if (stopping_) break;
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        const auto now = pad_.model.now();
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got > 0 && now >= deadUntil_) receive(buffer, static_cast<std::size_t>(got), now);
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // No host on the other end; wait a little instead of spinning on the hang-up.
            poll(nullptr, 0, 20);
        }
        answerArrived(pad_.model.now());
        if (decoder_.midFrame() && now - inputLineFree_ > options_.frameGapLimit) decoder_.dropPartialFrame();
        {
            std::lock_guard lock(pad_.mutex);
            pad_.model.tick();
        }
        queueKeyReports();
        flushDue();
    }
}

std::chrono::nanoseconds PadServer::byteTime() const {
    if (!options_.pace || options_.baud <= 0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(10'000'000'000LL / options_.baud);
}

std::chrono::nanoseconds PadServer::pollTimeout() const {
    // Wake for the next frame to arrive, the next delayed output, a half frame
    // to drop, or a PIN time-out; at most 100 ms.
    const auto now = pad_.model.now();
    std::chrono::nanoseconds wait = std::chrono::milliseconds(100);
    if (!arriving_.empty()) wait = std::min<std::chrono::nanoseconds>(wait, arriving_.front().due - now);
    if (!output_.empty()) wait = std::min<std::chrono::nanoseconds>(wait, output_.front().due - now);
    return std::max(wait, std::chrono::nanoseconds(0));
}

// Paced, what the host wrote crosses the line one byte time a byte, starting
// when the line is free: a frame is whole, and answered, only when its last
// byte would have arrived. Unpaced, everything arrives as it is read.
void PadServer::receive(const std::uint8_t *data, std::size_t count, TimePoint now) {
    const auto perByte = byteTime();
    const TimePoint start = std::max(now, inputLineFree_);
    std::vector<HostEvent> events;
    for (std::size_t i = 0; i < count; ++i) {
        decoder_.feed(data + i, 1, events);
        for (auto &event : events) arriving_.push_back({start + perByte * static_cast<long>(i + 1), std::move(event)});
        events.clear();
    }
    inputLineFree_ = start + perByte * static_cast<long>(count);
}

void PadServer::answerArrived(TimePoint now) {
    while (!arriving_.empty() && arriving_.front().due <= now) {
        const HostEvent event = std::move(arriving_.front().event);
        arriving_.pop_front();
        answer(event);
    }
}

void PadServer::answer(const HostEvent &event) {
    Reply reply;
    {
        std::lock_guard lock(pad_.mutex);
        switch (event.kind) {
        case HostEvent::Kind::Command:
            if (const auto status = takeStatus(event.command)) {
                reply = Refuse(*status);
                break;
            }
            reply = pad_.model.execute(event.command);
            if (hook_) hook_(event.command, reply);
            break;
        case HostEvent::Kind::BadFrame: reply = {status::kRefused, {}}; break;
        case HostEvent::Kind::UnknownBinary: reply = {status::kUnknownCommand, {}}; break;
        }
    }
    pad_.changed.notify_all();
    queueReply(EncodeReply(reply));
}

void PadServer::queueReply(Bytes frame) {
    auto now = pad_.model.now();
    auto fault = takeReplyFault();
    if (!fault) return schedule(std::move(frame), now);
    switch (*fault) {
    case Fault::NoAnswer: return;
    case Fault::LateAnswer: return schedule(std::move(frame), now + options_.lateAnswerDelay);
    case Fault::GarbageBeforeStart: {
        Bytes noise;
        for (int i = 0; i < 5; ++i) noise.push_back(static_cast<std::uint8_t>(0x30 + random_() % 0x50));
        noise.insert(noise.end(), frame.begin(), frame.end());
        return schedule(std::move(noise), now);
    }
    case Fault::HeaderGap: {
        // Start byte and the first length character, then a stall.
        Bytes head(frame.begin(), frame.begin() + 2);
        Bytes rest(frame.begin() + 2, frame.end());
        schedule(std::move(head), now);
        return schedule(std::move(rest), now + options_.headerGap);
    }
    case Fault::TruncatedBody:
        // Header and status arrive; the data, checksum and end byte do not.
        frame.resize(std::min<std::size_t>(frame.size(), 5 + (frame.size() - 8) / 2));
        return schedule(std::move(frame), now);
    case Fault::WrongStatus: {
        frame[3] = static_cast<std::uint8_t>(hex::Digit(kUnknownStatus >> 4));
        frame[4] = static_cast<std::uint8_t>(hex::Digit(kUnknownStatus));
        return schedule(std::move(frame), now);
    }
    case Fault::Disconnect:
        deadUntil_ = now + options_.disconnectTime;
        output_.clear();
        arriving_.clear();  // still crossing the line when it went dead
        decoder_.dropPartialFrame();
        return;
    case Fault::DropKeyByte: return schedule(std::move(frame), now);
    }
}

void PadServer::queueKeyReports() {
    Bytes keys;
    {
        std::lock_guard lock(pad_.mutex);
        keys = pad_.model.takeKeyReports();
    }
    if (keys.empty()) return;
    pad_.changed.notify_all();
    if (pad_.model.now() < deadUntil_) return;  // the line is down: the keys are lost
    {
        std::lock_guard lock(faultMutex_);
        if (dropNextKey_) {
            dropNextKey_ = false;
            keys.erase(keys.begin());
        }
    }
    if (!keys.empty()) schedule(std::move(keys), pad_.model.now());
}

void PadServer::schedule(Bytes bytes, TimePoint due) {
    // Bytes leave in order: nothing overtakes a delayed reply.
    if (!output_.empty()) due = std::max(due, output_.back().due);
    output_.push_back({due, std::move(bytes)});
}

void PadServer::flushDue() {
    const auto now = pad_.model.now();
    while (!output_.empty() && output_.front().due <= now) {
        Bytes bytes = std::move(output_.front().bytes);
        output_.pop_front();
        if (now >= deadUntil_) writePaced(bytes);
    }
}

// Paced, a byte reaches the host when a real line would have finished
// sending it: byte i at (i + 1) byte times after the start. Writing what is
// due at each wake-up keeps the average rate exact however late a sleep ends.
void PadServer::writePaced(const Bytes &bytes) {
    const auto perByte = byteTime();
    const bool pace = perByte.count() > 0;
    const auto start = pad_.model.now();
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t due = bytes.size();
        if (pace) {
            due = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>((pad_.model.now() - start) / perByte));
            if (due <= done) {
                std::this_thread::sleep_until(start + perByte * static_cast<long>(done + 1));
                continue;
            }
        }
        const ssize_t put = write(fd_, bytes.data() + done, due - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && !stopping_) {
                pollfd out{fd_, POLLOUT, 0};
                poll(&out, 1, 100);
                continue;
            }
            return;  // the line is gone; the host will see no answer
        }
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace qxsim
