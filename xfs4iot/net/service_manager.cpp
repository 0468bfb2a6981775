// SPDX-License-Identifier: Apache-2.0
#include "net/service_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xfs4iot {
namespace {

// A decimal number without sign or trailing characters, as systemd writes them.
std::optional<unsigned long long> Number(const char *text) {
    if (!text || !*text) return std::nullopt;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

std::optional<std::chrono::microseconds> WatchdogFromEnvironment() {
    const auto usec = Number(std::getenv("WATCHDOG_USEC"));
    if (!usec || *usec == 0) return std::nullopt;
    // The manager names the process it watches; another's watchdog (a parent's
    // that leaked into our environment) is not ours to feed.
    if (const char *pid = std::getenv("WATCHDOG_PID"); pid && *pid) {
        const auto watched = Number(pid);
        if (!watched || *watched != static_cast<unsigned long long>(::getpid())) return std::nullopt;
    }
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(*usec));
}

}  // namespace

ServiceManager::ServiceManager() {
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (!name || !*name) return;
    const size_t length = std::strlen(name);
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof address_.sun_path) {
        std::fprintf(stderr, "qx-xfs4iot: NOTIFY_SOCKET is neither a socket's path nor an abstract name; "
                             "the service manager is not told\n");
        return;
    }
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        std::fprintf(stderr, "qx-xfs4iot: no socket for the service manager: %s\n", std::strerror(errno));
        return;
    }
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, name, length);
    // An abstract name has a zero byte for its '@' and no terminator.
    if (name[0] == '@') address_.sun_path[0] = '\0';
    addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '@' ? 0 : 1));
    watchdog_ = WatchdogFromEnvironment();
}

ServiceManager::~ServiceManager() {
    if (socket_ >= 0) ::close(socket_);
}

void ServiceManager::notify(const std::string &assignments) const {
    if (socket_ < 0) return;
    const auto sent = ::sendto(socket_, assignments.data(), assignments.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr *>(&address_), addressLength_);
    // Said once: a manager that stopped listening would otherwise fill the log at every ping.
    if (sent < 0 && !failureReported_.exchange(true)) {
        std::fprintf(stderr, "qx-xfs4iot: the service manager's socket refuses a message: %s\n", std::strerror(errno));
    }
}

Watchdog::Watchdog(boost::asio::io_context &io, const ServiceManager &manager, std::chrono::microseconds interval,
                   std::function<void()> askWorker, std::function<bool()> workerTurned)
    : manager_(manager), period_(std::max<std::chrono::microseconds>(interval / 2, std::chrono::milliseconds(1))),
      askWorker_(std::move(askWorker)), workerTurned_(std::move(workerTurned)), timer_(io) {
    askWorker_();
    schedule();
}

void Watchdog::schedule() {
    timer_.expires_after(period_);
    timer_.async_wait([this](const boost::system::error_code &error) {
        if (!error) tick();
    });
}

// Runs on the io thread, so a ping also says that the io loop turns.
void Watchdog::tick() {
    if (workerTurned_()) manager_.notify("WATCHDOG=1");
    askWorker_();
    schedule();
}

}  // namespace xfs4iot
