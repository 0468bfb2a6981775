// SPDX-License-Identifier: Apache-2.0
// One client's TCP connection: the HTTP upgrade, then WebSocket messages in
// and out, over plain TCP or TLS. Runs on the io thread; send and release
// may be called from any.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "access.h"
#include "byte_stream.h"
#include "job.h"

namespace xfs4iot {

class Server;

constexpr std::size_t kMessageLimit = 1024 * 1024;
// A client that reads nothing while this many messages wait for it is dropped.
constexpr std::size_t kOutboxLimit = 4096;

// What the server knows of a connection, whatever it runs over.
class Connection : public Peer, public std::enable_shared_from_this<Connection> {
public:
    bool loopback() const override { return loopback_; }
    const ServiceInfo &service() const { return *service_; }
    bool open() const { return open_; }
    // The commands of this connection still waiting for their completion (io thread only).
    std::map<std::int64_t, std::shared_ptr<Job>> &inFlight() { return inFlight_; }

protected:
    explicit Connection(Server &server) : server_(server) {}
    Server &server_;
    bool loopback_ = false;
    const ServiceInfo *service_ = nullptr;
    std::map<std::int64_t, std::shared_ptr<Job>> inFlight_;
    bool open_ = false;
};

class WsConnection final : public Connection {
public:
    WsConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls);

    void start();

    void send(const Json &message) override;
    void release(std::int64_t requestId) override;

private:
    std::shared_ptr<WsConnection> self();
    void readRequest();
    void upgrade();
    void refuse(boost::beast::http::status status, const std::string &why);
    // Writes a plain HTTP answer and closes the connection.
    void answer(boost::beast::http::response<boost::beast::http::string_body> response);
    void readMessage();
    void queue(std::shared_ptr<const std::string> text);
    void writeNext();
    void shut();

    boost::beast::websocket::stream<ByteStream> ws_;
    bool tls_;
    Visitor visitor_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> request_;
    // The plain HTTP answer being written (a console file, or why there is no
    // WebSocket); it must live until the write ends.
    boost::beast::http::response<boost::beast::http::string_body> httpAnswer_;
    std::deque<std::shared_ptr<const std::string>> outbox_;
    bool closing_ = false;
};

// Starts serving an accepted socket, over TLS when `tls` is given.
void StartConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls);

}  // namespace xfs4iot
