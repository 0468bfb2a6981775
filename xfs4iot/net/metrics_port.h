// SPDX-License-Identifier: Apache-2.0
// The figures' own listening port (--metrics-listen): GET /metrics for a
// Prometheus server, under the same gate as the service's port (Host, users,
// client certificates), over TLS when the service has it. Each request is
// answered and its connection closed.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>

#include <functional>
#include <memory>
#include <string>

#include "net/access.h"

namespace xfs4iot {

struct MetricsPortOptions {
    std::string address = "127.0.0.1";
    int port = 0;
    std::shared_ptr<boost::asio::ssl::context> tls;  // https when set
    std::shared_ptr<Gate> gate;
    std::function<std::string()> exposition;  // the text a scrape gets, made on the io thread
};

class MetricsPort {
public:
    MetricsPort(boost::asio::io_context &io, MetricsPortOptions options);
    // Binds the port and takes connections; throws with a readable message when it cannot.
    void listen();
    std::string uri() const;  // http://host:port/metrics

private:
    void accept();

    boost::asio::io_context &io_;
    MetricsPortOptions options_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer pause_;
};

}  // namespace xfs4iot
