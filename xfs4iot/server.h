// SPDX-License-Identifier: Apache-2.0
// The listening port: HTTP upgrade to WebSocket, the publisher and the
// services by path, and the connections with their commands in flight.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access.h"
#include "command.h"
#include "worker.h"

namespace xfs4iot {

class Connection;

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: the first free one of 5846..5856
    bool unsolicitedAsEvent = false;
    std::shared_ptr<boost::asio::ssl::context> tls;  // wss when set
    std::shared_ptr<Gate> gate;  // who may connect, under which names; when unset, the defaults for `address`
};

class Server {
public:
    Server(boost::asio::io_context &io, ServerOptions options, Worker &worker);

    // Binds the port; throws with a readable message when no port can be had.
    void listen();
    std::string baseUri() const;  // ws://host:port/xfs4iot/v1.0

    // Sends an unsolicited message to every service connection; callable from any thread.
    void broadcast(const std::string &name, Json payload);

    // For the connections.
    Gate &gate() { return *options_.gate; }
    const ServiceInfo *serviceFor(const std::string &target) const;
    void dispatch(const std::shared_ptr<Connection> &connection, const std::string &text);
    void opened(const std::shared_ptr<Connection> &connection);
    void closed(const std::shared_ptr<Connection> &connection);

private:
    void accept();
    Json serviceList() const;
    void startTimer(const std::shared_ptr<Job> &job, std::int64_t timeoutMs);
    Outcome cancel(Connection &connection, const Json &payload);
    void finishWithdrawn(std::vector<std::shared_ptr<Job>> jobs, const char *code);

    boost::asio::io_context &io_;
    ServerOptions options_;
    Worker &worker_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<ServiceInfo> services_;
    std::vector<std::weak_ptr<Connection>> connections_;  // touched on the io thread only
};

}  // namespace xfs4iot
