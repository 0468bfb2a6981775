// SPDX-License-Identifier: Apache-2.0
#include "connection.h"

#include <cstdio>

#include "http_files.h"
#include "server.h"

namespace xfs4iot {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Takes one client from an accepted socket through the stream's handshake and one HTTP request to
// either a plain HTTP answer or an open WebSocket. Each step is an asynchronous call whose handler
// starts the next and holds a shared_ptr to the connection, so the object lives while an operation
// is pending. Once the socket is open, a read loop hands messages to the server, while outgoing
// ones pass from send to a queue that writes them one at a time. open_ turns true when the upgrade
// is accepted and false in shut.
WsConnection::WsConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls)
    : Connection(server), ws_(std::move(socket), tls), tls_(tls != nullptr) {
    boost::system::error_code error;
    const auto remote = ws_.next_layer().tcp().socket().remote_endpoint(error);
    // If the remote endpoint cannot be read, the connection counts as not loopback.
    loopback_ = !error && remote.address().is_loopback();
    visitor_ = VisitorOf(ws_.next_layer().tcp().socket(), tls_);
}

// The base class holds enable_shared_from_this, hence the cast down. It works only once a
// shared_ptr owns the object, so the constructor must not call it.
std::shared_ptr<WsConnection> WsConnection::self() {
    return std::static_pointer_cast<WsConnection>(shared_from_this());
}

void WsConnection::start() {
    // Set once and not renewed by later reads: handshake, request and any plain answer share these
    // 30 seconds, until upgrade lifts the limit.
    ws_.next_layer().tcp().expires_after(std::chrono::seconds(30));
    // A client that does not speak TLS (or rejects our certificate) ends in the handshake.
    ws_.next_layer().async_handshake([self = self()](beast::error_code error) {
        const auto certificate = self->ws_.next_layer().peerCertificate();
        // Comes before the error check, because a rejected certificate can also fail the handshake
        // and the gate would then never be told.
        if (certificate == ByteStream::Certificate::Rejected) self->server_.gate().certificateRefused(self->visitor_);
        if (error) return;
        self->visitor_.certified = certificate == ByteStream::Certificate::Verified;
        self->readRequest();
    });
}

void WsConnection::readRequest() {
    request_.emplace();
    request_->header_limit(kHeaderLimit);
    request_->body_limit(64 * 1024);
    http::async_read(ws_.next_layer(), buffer_, *request_,
                     [self = self()](beast::error_code error, std::size_t) {
                         // Some read errors still earn an HTTP answer, so this is asked before the
                         // plain error check. Any other error starts no further step, which lets
                         // go of the connection.
                         if (auto refusal = AnswerUnreadable(error)) return self->answer(std::move(*refusal));
                         if (error) return;
                         self->upgrade();
                     });
}

void WsConnection::upgrade() {
    const auto &request = request_->get();
    // The gate comes first, so even a file request has to pass it. After that, a request that is
    // neither an upgrade nor aimed at a service is answered as a file.
    if (auto refusal = server_.gate().admit(visitor_, request)) return answer(std::move(*refusal));
    if (!websocket::is_upgrade(request) && !IsServiceTarget(request.target())) {
        return answer(AnswerFileRequest(request, tls_));
    }
    if (!websocket::is_upgrade(request)) return refuse(http::status::bad_request, "XFS4IoT speaks WebSocket only\n");
    if (auto refusal = server_.gate().admitPage(visitor_, request)) return answer(std::move(*refusal));
    service_ = server_.serviceFor(std::string(request.target()));
    // service() dereferences this pointer, so the connection must not reach the server's opened()
    // without it.
    if (!service_) return refuse(http::status::not_found, "no such service\n");

    ws_.next_layer().tcp().expires_never();
    // A peer that vanished without closing is found by the pings and dropped.
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // Beast sends its ping after half the idle time: 15 seconds of silence bring a ping, 30 end
    // the connection.
    timeouts.idle_timeout = std::chrono::seconds(30);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMessageLimit);
    ws_.async_accept(request, [self = self()](beast::error_code error) {
        if (error) return;
        // queue drops messages while open_ is false, so it is set before the server learns of the
        // connection. Reading starts last, so no message is dispatched before opened().
        self->open_ = true;
        self->server_.opened(self);
        self->readMessage();
    });
}

void WsConnection::refuse(http::status status, const std::string &why) {
    answer(PlainAnswer(status, request_->get().version(), why));
}

void WsConnection::answer(http::response<http::string_body> response) {
    httpAnswer_ = std::move(response);
    http::async_write(ws_.next_layer(), httpAnswer_, [self = self()](beast::error_code, std::size_t) {
        beast::error_code ignored;
        self->ws_.next_layer().tcp().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    });
}

void WsConnection::readMessage() {
    // async_read appends to the buffer, so the previous message has to go first.
    buffer_.clear();
    ws_.async_read(buffer_, [self = self()](beast::error_code error, std::size_t) {
        if (error) {
            // A message over the limit is answered by the stream itself with close code 1009.
            return self->shut();
        }
        // Binary frames are read as text: the decoder refuses what is not a JSON command.
        self->server_.dispatch(self, beast::buffers_to_string(self->buffer_.data()));
        if (self->open_) self->readMessage();
    });
}

void WsConnection::send(const Json &message) {
    // Bytes that are not valid UTF-8 are replaced, where the default handler would throw. The text
    // is made on the caller's thread, and only the finished string crosses to the executor that
    // owns outbox_.
    auto text = std::make_shared<const std::string>(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    boost::asio::post(ws_.get_executor(), [self = self(), text] { self->queue(text); });
}

void WsConnection::release(std::int64_t requestId) {
    boost::asio::post(ws_.get_executor(), [self = self(), requestId] { self->inFlight_.erase(requestId); });
}

void WsConnection::queue(std::shared_ptr<const std::string> text) {
    if (!open_ || closing_) return;
    // The message being written counts too. With 4096 held, the next one is discarded and the
    // socket closed; the pending read then fails and leads to shut, while closing_ keeps further
    // messages out.
    if (outbox_.size() >= kOutboxLimit) {
        std::fprintf(stderr, "a client reads nothing; its connection is closed\n");
        closing_ = true;
        ws_.next_layer().tcp().close();
        return;
    }
    outbox_.push_back(std::move(text));
    // The front message stays in the queue until its write ends, so a size of 1 means that no
    // write is running. Beast allows only one at a time.
    if (outbox_.size() == 1) writeNext();
}

void WsConnection::writeNext() {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(*outbox_.front()), [self = self()](beast::error_code error, std::size_t) {
        if (error) return self->shut();
        self->outbox_.pop_front();
        if (!self->outbox_.empty()) self->writeNext();
    });
}

void WsConnection::shut() {
    // The read and the write can both fail on one connection; only the first failure reports it
    // closed.
    if (!open_) return;
    open_ = false;  // a write still under way keeps its message until it ends
    server_.closed(shared_from_this());
}

void StartConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls) {
    // An acknowledge and its completion are two small writes: with Nagle's
    // rule the second waits for the client's delayed ACK, some 40 ms.
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    std::make_shared<WsConnection>(std::move(socket), server, tls)->start();
}

}  // namespace xfs4iot
