// One client's TCP connection: the HTTP upgrade, then WebSocket messages in
// and out. Runs on the io thread; send and release may be called from any.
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

#include "job.h"

namespace xfs4iot {

class Server;

constexpr std::size_t kMessageLimit = 1024 * 1024;
// A client that reads nothing while this many messages wait for it is dropped.
constexpr std::size_t kOutboxLimit = 4096;

class Connection final : public Peer, public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::ip::tcp::socket socket, Server &server);

    void start();

    void send(const Json &message) override;
    void release(std::int64_t requestId) override;
    bool loopback() const override { return loopback_; }

    const ServiceInfo &service() const { return *service_; }
    bool open() const { return open_; }
    // The commands of this connection still waiting for their completion (io thread only).
    std::map<std::int64_t, std::shared_ptr<Job>> &inFlight() { return inFlight_; }

private:
    void readRequest();
    void upgrade();
    void refuse(boost::beast::http::status status, const std::string &why);
    void readMessage();
    void queue(std::shared_ptr<const std::string> text);
    void writeNext();
    void shut();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    Server &server_;
    bool loopback_;
    const ServiceInfo *service_ = nullptr;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> request_;
    boost::beast::http::response<boost::beast::http::string_body> refusal_;
    std::deque<std::shared_ptr<const std::string>> outbox_;
    std::map<std::int64_t, std::shared_ptr<Job>> inFlight_;
    bool open_ = false;
    bool closing_ = false;
};

}  // namespace xfs4iot
