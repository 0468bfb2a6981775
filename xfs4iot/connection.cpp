#include "connection.h"

#include <cstdio>

#include "server.h"

namespace xfs4iot {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

Connection::Connection(boost::asio::ip::tcp::socket socket, Server &server)
    : ws_(std::move(socket)), server_(server) {
    boost::system::error_code error;
    const auto remote = beast::get_lowest_layer(ws_).socket().remote_endpoint(error);
    loopback_ = !error && remote.address().is_loopback();
}

void Connection::start() {
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
    readRequest();
}

void Connection::readRequest() {
    request_.emplace();
    request_->header_limit(16 * 1024);
    request_->body_limit(64 * 1024);
    http::async_read(beast::get_lowest_layer(ws_), buffer_, *request_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         if (error) return;
                         self->upgrade();
                     });
}

void Connection::upgrade() {
    const auto &request = request_->get();
    if (!websocket::is_upgrade(request)) return refuse(http::status::bad_request, "XFS4IoT speaks WebSocket only\n");
    service_ = server_.serviceFor(std::string(request.target()));
    if (!service_) return refuse(http::status::not_found, "no such service\n");

    beast::get_lowest_layer(ws_).expires_never();
    // A peer that vanished without closing is found by the pings and dropped.
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = std::chrono::seconds(30);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMessageLimit);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (error) return;
        self->open_ = true;
        self->server_.opened(self);
        self->readMessage();
    });
}

void Connection::refuse(http::status status, const std::string &why) {
    refusal_ = {status, request_->get().version()};
    refusal_.set(http::field::content_type, "text/plain");
    refusal_.keep_alive(false);
    refusal_.body() = why;
    refusal_.prepare_payload();
    http::async_write(beast::get_lowest_layer(ws_), refusal_, [self = shared_from_this()](beast::error_code, std::size_t) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    });
}

void Connection::readMessage() {
    buffer_.clear();
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) {
            // A message over the limit is answered by the stream itself with close code 1009.
            return self->shut();
        }
        // Binary frames are read as text: the decoder refuses what is not a JSON command.
        self->server_.dispatch(self, beast::buffers_to_string(self->buffer_.data()));
        if (self->open_) self->readMessage();
    });
}

void Connection::send(const Json &message) {
    auto text = std::make_shared<const std::string>(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    boost::asio::post(ws_.get_executor(), [self = shared_from_this(), text] { self->queue(text); });
}

void Connection::release(std::int64_t requestId) {
    boost::asio::post(ws_.get_executor(), [self = shared_from_this(), requestId] { self->inFlight_.erase(requestId); });
}

void Connection::queue(std::shared_ptr<const std::string> text) {
    if (!open_ || closing_) return;
    if (outbox_.size() >= kOutboxLimit) {
        std::fprintf(stderr, "a client reads nothing; its connection is closed\n");
        closing_ = true;
        beast::get_lowest_layer(ws_).close();
        return;
    }
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) writeNext();
}

void Connection::writeNext() {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(*outbox_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) return self->shut();
        self->outbox_.pop_front();
        if (!self->outbox_.empty()) self->writeNext();
    });
}

void Connection::shut() {
    if (!open_) return;
    open_ = false;  // a write still under way keeps its message until it ends
    server_.closed(shared_from_this());
}

}  // namespace xfs4iot
