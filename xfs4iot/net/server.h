// SPDX-License-Identifier: Apache-2.0
// The listening port: HTTP upgrade to WebSocket, the publisher and the
// services by path, and the connections with their commands in flight.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/access.h"
#include "protocol/command_desk.h"

namespace xfs4iot {

class Connection;

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: the first free one of 5846..5856
    bool unsolicitedAsEvent = false;
    std::shared_ptr<boost::asio::ssl::context> tls;  // wss when set
    std::size_t maxConnections = 256;                 // WebSocket sessions at once; more are refused 503
    std::shared_ptr<Gate> gate;  // who may connect, under which names; when unset, the defaults for `address`
    std::string publicHost;      // the host the publisher's URIs name; empty: the one each client came in on
};

// Answers waiting unread in all connections together; past this the connection
// holding the most is dropped.
constexpr std::size_t kOutboxTotalLimit = 64 * 1024 * 1024;

class Server {
public:
    Server(boost::asio::io_context &io, ServerOptions options);

    // Binds the port; throws with a readable message when no port can be had.
    void listen();
    std::string baseUri() const;  // ws://host:port/xfs4iot/v1.0, with the address listened on
    // ws://host:port/xfs4iot/v1.0 for a client that came in on `cameInOn`.
    std::string serviceRoot(const std::string &cameInOn) const;
    // Takes connections, and hands their commands to `desk`.
    void serve(CommandDesk &desk);

    // Sends an unsolicited message to every service connection, with the
    // payload `payloadFor` gives its service (none: nothing goes to that
    // service's connections); callable from any thread.
    using PayloadFor = std::function<std::optional<Json>(const ServiceInfo &)>;
    void broadcast(const std::string &name, PayloadFor payloadFor);

    // One of the --max-connections places; it is given back when destroyed, from any thread.
    class Place {
    public:
        explicit Place(std::shared_ptr<std::atomic<std::size_t>> taken) : taken_(std::move(taken)) {}
        ~Place() { --*taken_; }
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

    private:
        std::shared_ptr<std::atomic<std::size_t>> taken_;
    };

    // For the connections.
    Gate &gate() { return *options_.gate; }
    const ServiceInfo *serviceFor(const std::string &target) const;
    // A place for a new session, or null when every place is taken.
    std::unique_ptr<Place> admit();
    void dispatch(const std::shared_ptr<Connection> &connection, std::string_view text);
    void opened(const std::shared_ptr<Connection> &connection);
    void closed(const std::shared_ptr<Connection> &connection);
    // Bytes entering and leaving the connections' outboxes (io thread only).
    void outboxGrew(std::size_t bytes);
    void outboxShrank(std::size_t bytes);

private:
    void accept();
    // Out of descriptors: accept again after a pause that doubles while it lasts.
    void pauseAccepting(const boost::system::error_code &error);
    void startTimer(const std::shared_ptr<Job> &job, std::int64_t timeoutMs);
    std::string rootAt(const std::string &host) const;  // ws[s]://host:port/xfs4iot/v1.0

    boost::asio::io_context &io_;
    ServerOptions options_;
    CommandDesk *desk_ = nullptr;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::weak_ptr<Connection>> connections_;  // touched on the io thread only
    boost::asio::steady_timer acceptPause_;
    std::chrono::milliseconds acceptBackoff_;
    bool acceptPaused_ = false;
    std::shared_ptr<std::atomic<std::size_t>> placesTaken_ = std::make_shared<std::atomic<std::size_t>>(0);
    bool refusing_ = false;  // sessions are being refused; said once until one is admitted again
    std::size_t outboxBytes_ = 0;
};

}  // namespace xfs4iot
