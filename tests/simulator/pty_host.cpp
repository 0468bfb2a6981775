// SPDX-License-Identifier: Apache-2.0
#include "pty_host.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace simtest {

PtyHost::PtyHost(const std::string &path) {
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    termios tio{};
    tcgetattr(fd_, &tio);
    // Without raw mode the terminal layer could echo bytes, hold them back until a newline, or
    // take 0x03 as the interrupt character.
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
}

PtyHost::~PtyHost() { close(fd_); }

void PtyHost::send(const qxsim::Bytes &bytes) {
    // A partial write counts as a failure; the rest is not retried.
    if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("write to pty failed");
}

namespace {
template <typename Done>
qxsim::Bytes ReadUntil(int fd, std::chrono::milliseconds timeout, Done done) {
    // The deadline is set once for the whole read, so a slow trickle of bytes cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    qxsim::Bytes got;
    while (!done(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        std::uint8_t byte;
        // Reading single bytes leaves whatever follows the wanted end in the pty for the next
        // call.
        if (read(fd, &byte, 1) == 1) got.push_back(byte);
    }
    return got;
}
}  // namespace

qxsim::Bytes PtyHost::readFrame(std::chrono::milliseconds timeout) {
    // Stops at the first 0x03, so a binary frame that may contain that value needs readCount().
    return ReadUntil(fd_, timeout, [](const qxsim::Bytes &got) { return !got.empty() && got.back() == 0x03; });
}

qxsim::Bytes PtyHost::readCount(std::size_t count, std::chrono::milliseconds timeout) {
    return ReadUntil(fd_, timeout, [count](const qxsim::Bytes &got) { return got.size() >= count; });
}

}  // namespace simtest
