// SPDX-License-Identifier: Apache-2.0
// One client's TCP connection: the HTTP upgrade, then WebSocket messages in
// and out, over plain TCP or TLS. Runs on the io thread; send and release
// may be called from any.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "net/access.h"
#include "net/byte_stream.h"
#include "net/network_errors.h"
#include "net/server.h"
#include "protocol/job.h"

namespace xfs4iot {

constexpr std::size_t kMessageLimit = 1024 * 1024;
// A client that leaves this many bytes of answers unread is dropped.
constexpr std::size_t kOutboxLimit = 4 * 1024 * 1024;

// What the server knows of a connection, whatever it runs over.
class Connection : public Peer, public std::enable_shared_from_this<Connection> {
public:
    bool loopback() const override { return loopback_; }
    const InFlight &inFlight() const override { return inFlight_; }
    const ServiceInfo &service() const { return *service_; }
    bool open() const { return open_; }
    // The commands of this connection still waiting for their completion (io thread only).
    InFlight &inFlight() { return inFlight_; }
    // Bytes of answers waiting for the client to read them (io thread only).
    virtual std::size_t outboxBytes() const = 0;
    // Closes a client that does not read its answers, saying why once (io thread only).
    virtual void dropSlowReader(const char *why) = 0;

protected:
    explicit Connection(Server &server) : server_(server) {}
    Server &server_;
    bool loopback_ = false;
    const ServiceInfo *service_ = nullptr;
    InFlight inFlight_;
    bool open_ = false;
};

class WsConnection final : public Connection {
public:
    WsConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls);

    void start();

    void send(const Json &message) override;
    void release(std::int64_t requestId) override;
    std::size_t outboxBytes() const override { return outboxBytes_; }
    void dropSlowReader(const char *why) override;
    std::string_view connectionName() const override { return endpoint_; }
    std::optional<unsigned> user() const override { return visitor_.user; }
    bool left() const override { return left_.load(); }
    std::string serviceRoot() const override { return server_.serviceRoot(visitor_.localHost); }

private:
    std::shared_ptr<WsConnection> self();
    // Every error of the connection comes here: the first one that ends it is
    // logged, with the connection and the step, unless it is the client's
    // ordinary leaving. Whether the connection goes on after the step.
    bool carryOn(const boost::system::error_code &error, const NetworkStep &step);
    void readRequest();
    void upgrade();
    void refuse(boost::beast::http::status status, const std::string &why);
    // Writes a plain HTTP answer and closes the connection.
    void answer(boost::beast::http::response<boost::beast::http::string_body> response);
    void readMessage();
    // Overwrites what a message brought, which may be a key, once it has been handled.
    void wipeReceived();
    void queue(std::shared_ptr<const std::string> text);
    void writeNext();
    void forgetOutbox(std::size_t bytes);
    void shut();

    boost::beast::websocket::stream<ByteStream> ws_;
    bool tls_;
    std::string peer_;  // "connection from ADDRESS port N", for the log
    std::string endpoint_;  // ADDRESS:PORT, for the journal
    std::atomic<bool> left_{false};
    Visitor visitor_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> request_;
    // The plain HTTP answer being written (a console file, or why there is no
    // WebSocket); it must live until the write ends.
    boost::beast::http::response<boost::beast::http::string_body> httpAnswer_;
    std::deque<std::shared_ptr<const std::string>> outbox_;
    std::size_t outboxBytes_ = 0;
    bool closing_ = false;  // the connection is ending: what fails after that is no news
    // One of the server's --max-connections places, held while the session lasts.
    std::unique_ptr<Server::Place> place_;
};

// Starts serving an accepted socket, over TLS when `tls` is given.
void StartConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls);

}  // namespace xfs4iot
