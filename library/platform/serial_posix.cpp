// SPDX-License-Identifier: Apache-2.0
// Serial lines on POSIX: termios on a tty (or a pty standing in for the pad).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/port_names.h"

namespace qx::platform {
namespace {

speed_t SpeedFor(int baud) {
    switch (baud) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 56000: return B57600;  // termios has no 56000; the nearest rate
        case 115200: return B115200;
        default: return B9600;
    }
}

bool ApplySettings(int fd, const LineSettings &settings) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    tio.c_cflag |= settings.dataBits == 7 ? CS7 : CS8;
    if (settings.parity == 1) tio.c_cflag |= PARENB | PARODD;
    if (settings.parity == 2) tio.c_cflag |= PARENB;
    if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
    // Reads return at once with whatever is waiting, possibly nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedFor(settings.baud);
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

class PosixSerialLine final : public SerialLine {
public:
    explicit PosixSerialLine(int fd) : fd_(fd) {}
    ~PosixSerialLine() override {
        // The exclusive flag outlives us on a pty otherwise; a forked child
        // only drops its copy of the descriptor, so the parent keeps the port
        // to itself (the flag and the flock belong to the shared device).
        if (!inherited()) ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }

    long openedByOtherProcess() const override { return inherited() ? static_cast<long>(opener_) : 0; }

    int bytesWaiting() override {
        if (inherited()) return -1;
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0) return -1;
        return waiting;
    }

    int read(std::uint8_t *buffer, int max) override {
        if (inherited()) return -1;
        if (max <= 0) return 0;
        const ssize_t got = ::read(fd_, buffer, static_cast<std::size_t>(max));
        if (got >= 0) return static_cast<int>(got);
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    }

    int write(const std::uint8_t *bytes, int count) override {
        if (inherited()) return -1;
        int done = 0;
        while (done < count) {
            const ssize_t put = ::write(fd_, bytes + done, static_cast<std::size_t>(count - done));
            if (put > 0) {
                done += static_cast<int>(put);
                continue;
            }
            if (put < 0 && errno != EAGAIN && errno != EINTR) return done > 0 ? done : -1;
            // The driver's queue is full: wait for room, as a blocking write would.
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                return done > 0 ? done : -1;
            }
        }
        return done;
    }

    void purgeInput() override {
        if (!inherited()) tcflush(fd_, TCIFLUSH);
    }
    void purgeOutput() override {
        if (!inherited()) tcflush(fd_, TCOFLUSH);
    }

    WaitResult waitReadable(std::uint32_t timeoutMs) override {
        if (inherited()) return WaitResult::Failed;
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : timeoutMs));
        if (ready == 0) return WaitResult::TimedOut;
        if (ready < 0) return errno == EINTR ? WaitResult::TimedOut : WaitResult::Failed;
        if (p.revents & POLLIN) return WaitResult::Readable;
        return WaitResult::Failed;  // hang-up or error with nothing to read
    }

private:
    // A child forked after the open shares the parent's device: it must not
    // read the parent's replies, write into its exchanges or flush its queues.
    bool inherited() const { return getpid() != opener_; }

    int fd_;
    const pid_t opener_ = getpid();
};

// Why `path` (port `port`) could not be opened, for the caller in words.
std::string OpenFailure(int port, const std::string &path, const std::string &reason) {
    return "port " + std::to_string(port) + ": " + path + " " + reason;
}

std::string InUse() { return "is in use by another program"; }

}  // namespace

std::unique_ptr<SerialLine> OpenPlatformSerialPort(int port, const LineSettings &settings, Reasons &why) {
    const std::string path = SerialPortName(port, why);
    if (path.empty()) {
        why.add("port " + std::to_string(port) + " does not exist: ports are numbered from 1");
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A port another opener holds exclusively refuses everyone but root.
        why.add(OpenFailure(port, path,
                            errno == EBUSY ? InUse() : "cannot be opened: " + std::string(std::strerror(errno))));
        return nullptr;
    }
    std::string problem;
    if (isatty(fd) == 0) {
        problem = "is not a serial line";
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The exclusive flag does not stop root; the lock stops every opener
        // that takes it too, as other serial programs do.
        problem = errno == EWOULDBLOCK ? InUse() : "cannot be locked: " + std::string(std::strerror(errno));
    } else if (ioctl(fd, TIOCEXCL) != 0) {
        // No sharing with other openers, as the pad's port is exclusive on Windows.
        problem = "cannot be opened exclusively: " + std::string(std::strerror(errno));
    } else if (!ApplySettings(fd, settings)) {
        problem = "refused the line settings: " + std::string(std::strerror(errno));
    }
    if (!problem.empty()) {
        ::close(fd);
        why.add(OpenFailure(port, path, problem));
        return nullptr;
    }
    return std::make_unique<PosixSerialLine>(fd);
}

std::string SerialPortName(int port, Reasons &why) {
    return ResolvePortPath(
        port,
        [](const std::string &name) {
            const char *value = std::getenv(name.c_str());
            return value ? std::string(value) : std::string();
        },
        why);
}

}  // namespace qx::platform
