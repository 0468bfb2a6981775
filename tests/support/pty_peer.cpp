// SPDX-License-Identifier: Apache-2.0
#include "support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace qxtest {
namespace {

// Plays the pad on a pseudo-terminal. A background thread in Serve() polls the master end and
// hands what the library wrote to takeBytes(), which calls deliver() on that same thread to write
// the answer. The constructor opens both ends and a stop pipe before it starts the thread, because
// Serve() uses them at once. Shutdown is one byte in that pipe, then a join, then the closing of
// the descriptors.
void WriteAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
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
    // Raw mode: otherwise the terminal would echo the pad's bytes and take 0x03, the end byte of a
    // frame, for the interrupt key.
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    thread_ = std::thread([this] { Serve(); });
}

PtyPeer::~PtyPeer() {
    WriteAll(stopPipe_[1], "x");
    thread_.join();
    for (int fd : {master_, slave_, stopPipe_[0], stopPipe_[1]}) {
        // hangUp() leaves -1 in both pty descriptors, which keeps them from being closed twice.
        if (fd >= 0) ::close(fd);
    }
}

void PtyPeer::bindPort(int port) {
    setenv(("QX_EPP_COM" + std::to_string(port)).c_str(), slavePath_.c_str(), 1);
}

void PtyPeer::send(const std::string &bytes) { WriteAll(master_, bytes); }

void PtyPeer::hangUp() {
    std::lock_guard lock(mutex_);
    ::close(slave_);
    slave_ = -1;
    ::close(master_);
    master_ = -1;
}

void PtyPeer::deliver(const std::vector<Chunk> &chunks) {
    for (const Chunk &chunk : chunks) {
        if (chunk.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chunk.delayMs));
        WriteAll(master_, chunk.bytes);
    }
}

void PtyPeer::Serve() {
    // Holds an unfinished frame from one read to the next.
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // The stop pipe is looked at first, so shutdown wins over bytes still waiting.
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
            takeBytes(pending);
        }
    }
}

}  // namespace qxtest
