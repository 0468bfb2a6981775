#include "support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace qxtest {
namespace {

void WriteAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

std::size_t BinaryFrameLength(unsigned char command) {
    if (command == 0x1C) return 31;
    if (command == 0x0C) return 15;
    return 0;
}

}  // namespace

PtyPeer::PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slavePath_ = ptsname(master_);
    // Our own hold on the slave keeps the master readable while the library
    // has the port closed.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    thread_ = std::thread([this] { Serve(); });
}

PtyPeer::~PtyPeer() {
    WriteAll(stopPipe_[1], "x");
    thread_.join();
    for (int fd : {master_, slave_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void PtyPeer::bindPort(int port) {
    setenv(("QX_EPP_COM" + std::to_string(port)).c_str(), slavePath_.c_str(), 1);
}

void PtyPeer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void PtyPeer::answerAll(const std::string &reply) {
    setHandler([reply](const std::string &) { return std::vector<Chunk>{{reply, 0}}; });
}

void PtyPeer::send(const std::string &bytes) { WriteAll(master_, bytes); }

std::vector<std::string> PtyPeer::frames() {
    std::lock_guard lock(mutex_);
    return frames_;
}

void PtyPeer::clearFrames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

bool PtyPeer::waitForFrames(std::size_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return frames_.size() >= count; });
}

void PtyPeer::hangUp() {
    std::lock_guard lock(mutex_);
    ::close(slave_);
    slave_ = -1;
    ::close(master_);
    master_ = -1;
}

std::string PtyPeer::Reply(const std::string &statusAndData) {
    char head[4];
    std::snprintf(head, sizeof head, "%02X", static_cast<unsigned>(statusAndData.size() / 2));
    unsigned sum = static_cast<unsigned>(statusAndData.size() / 2);
    for (std::size_t i = 0; i + 1 < statusAndData.size(); i += 2) {
        sum ^= static_cast<unsigned>(std::stoul(statusAndData.substr(i, 2), nullptr, 16));
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "%02X", sum & 0xFF);
    // Appended rather than "\x02" + std::string(...): g++ 12 at -O3 reports a
    // false -Wrestrict overlap for a literal added to a temporary string.
    std::string frame = "\x02";
    frame.append(head).append(statusAndData).append(tail).push_back('\x03');
    return frame;
}

std::string PtyPeer::CommandOf(const std::string &frame) { return frame.size() >= 5 ? frame.substr(3, 2) : ""; }

std::string PtyPeer::PayloadOf(const std::string &frame) {
    return frame.size() >= 8 ? frame.substr(5, frame.size() - 8) : "";
}

// Splits what arrived into whole frames; bytes outside frames are dropped.
void PtyPeer::TakeFrames(std::string &pending) {
    for (;;) {
        const std::size_t start = pending.find_first_of(std::string("\x02\x07", 2));
        if (start == std::string::npos) {
            pending.clear();
            return;
        }
        pending.erase(0, start);
        std::size_t length = 0;
        if (pending[0] == 0x02) {
            const std::size_t end = pending.find('\x03');
            if (end == std::string::npos) return;
            length = end + 1;
        } else {
            if (pending.size() < 2) return;
            length = BinaryFrameLength(static_cast<unsigned char>(pending[1]));
            if (length == 0) {
                pending.erase(0, 1);
                continue;
            }
            if (pending.size() < length) return;
        }
        const std::string frame = pending.substr(0, length);
        pending.erase(0, length);
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            handler = handler_;
        }
        arrived_.notify_all();
        if (!handler) continue;
        for (const Chunk &chunk : handler(frame)) {
            if (chunk.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chunk.delayMs));
            WriteAll(master_, chunk.bytes);
        }
    }
}

void PtyPeer::Serve() {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // The pad's end is gone: wait for the stop signal only.
            pollfd stop{stopPipe_[0], POLLIN, 0};
            poll(&stop, 1, -1);
            return;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        char buffer[512];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) {
            pending.append(buffer, static_cast<std::size_t>(got));
            TakeFrames(pending);
        }
    }
}

}  // namespace qxtest
