// SPDX-License-Identifier: Apache-2.0
// What the service tells the service manager that started it (systemd's
// Type=notify): READY=1 once it listens, STATUS= lines with the pad's state in
// words, STOPPING=1 on SIGTERM, and WATCHDOG=1 from a heartbeat of both
// threads. Without $NOTIFY_SOCKET there is no one to tell and nothing is sent.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace xfs4iot {

class ServiceManager {
public:
    // The socket in $NOTIFY_SOCKET (a path, or an abstract name after '@'),
    // and the watchdog of $WATCHDOG_USEC when $WATCHDOG_PID is unset or ours.
    ServiceManager();
    ~ServiceManager();
    ServiceManager(const ServiceManager &) = delete;
    ServiceManager &operator=(const ServiceManager &) = delete;

    // Newline-separated assignments, as one datagram; never blocks, from any thread.
    void notify(const std::string &assignments) const;
    // How often the manager wants WATCHDOG=1 at the least, when it watches us.
    std::optional<std::chrono::microseconds> watchdogInterval() const { return watchdog_; }

private:
    int socket_ = -1;
    sockaddr_un address_{};
    socklen_t addressLength_ = 0;
    std::optional<std::chrono::microseconds> watchdog_;
    mutable std::atomic<bool> failureReported_{false};
};

// Sends WATCHDOG=1 from a timer on the io thread at half the manager's
// interval, and only when the worker has turned since the last ping: a hung
// worker, or an io loop that no longer runs, lets the pings stop.
class Watchdog {
public:
    // askWorker wakes an idle worker so that it turns (marks the heartbeat);
    // workerTurned takes the mark: whether it has turned since it was last taken.
    Watchdog(boost::asio::io_context &io, const ServiceManager &manager, std::chrono::microseconds interval,
             std::function<void()> askWorker, std::function<bool()> workerTurned);

private:
    void schedule();
    void tick();

    const ServiceManager &manager_;
    std::chrono::microseconds period_;
    std::function<void()> askWorker_;
    std::function<bool()> workerTurned_;
    boost::asio::steady_timer timer_;
};

}  // namespace xfs4iot
