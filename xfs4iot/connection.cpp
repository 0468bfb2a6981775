// SPDX-License-Identifier: Apache-2.0
#include "connection.h"

#include <cstdio>
#include <type_traits>

#include "http_files.h"
#include "server.h"

namespace xfs4iot {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

template <class Stream>
boost::beast::websocket::stream<Stream> MakeStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context *tls) {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
        return boost::beast::websocket::stream<Stream>(std::move(socket), *tls);
    } else {
        (void)tls;
        return boost::beast::websocket::stream<Stream>(std::move(socket));
    }
}

}  // namespace

template <class Stream>
WsConnection<Stream>::WsConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls)
    : Connection(server), ws_(MakeStream<Stream>(std::move(socket), tls)) {
    boost::system::error_code error;
    const auto remote = beast::get_lowest_layer(ws_).socket().remote_endpoint(error);
    loopback_ = !error && remote.address().is_loopback();
}

template <class Stream>
std::shared_ptr<WsConnection<Stream>> WsConnection<Stream>::self() {
    return std::static_pointer_cast<WsConnection>(shared_from_this());
}

template <class Stream>
void WsConnection<Stream>::start() {
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
    if constexpr (std::is_same_v<Stream, TlsStream>) {
        // A client that does not speak TLS (or rejects our certificate) ends here.
        ws_.next_layer().async_handshake(boost::asio::ssl::stream_base::server, [self = self()](beast::error_code error) {
            if (!error) self->readRequest();
        });
    } else {
        readRequest();
    }
}

template <class Stream>
void WsConnection<Stream>::readRequest() {
    request_.emplace();
    request_->header_limit(kHeaderLimit);
    request_->body_limit(64 * 1024);
    http::async_read(ws_.next_layer(), buffer_, *request_,
                     [self = self()](beast::error_code error, std::size_t) {
                         if (auto refusal = AnswerUnreadable(error)) return self->answer(std::move(*refusal));
                         if (error) return;
                         self->upgrade();
                     });
}

template <class Stream>
void WsConnection<Stream>::upgrade() {
    const auto &request = request_->get();
    if (!websocket::is_upgrade(request) && !IsServiceTarget(request.target())) {
        return answer(AnswerFileRequest(request, std::is_same_v<Stream, TlsStream>));
    }
    if (!websocket::is_upgrade(request)) return refuse(http::status::bad_request, "XFS4IoT speaks WebSocket only\n");
    if (!OriginAllowed(request, std::is_same_v<Stream, TlsStream>)) {
        return refuse(http::status::forbidden, "a page of another origin\n");
    }
    service_ = server_.serviceFor(std::string(request.target()));
    if (!service_) return refuse(http::status::not_found, "no such service\n");

    beast::get_lowest_layer(ws_).expires_never();
    // A peer that vanished without closing is found by the pings and dropped.
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = std::chrono::seconds(30);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMessageLimit);
    ws_.async_accept(request, [self = self()](beast::error_code error) {
        if (error) return;
        self->open_ = true;
        self->server_.opened(self);
        self->readMessage();
    });
}

template <class Stream>
void WsConnection<Stream>::refuse(http::status status, const std::string &why) {
    answer(PlainAnswer(status, request_->get().version(), why));
}

template <class Stream>
void WsConnection<Stream>::answer(http::response<http::string_body> response) {
    httpAnswer_ = std::move(response);
    http::async_write(ws_.next_layer(), httpAnswer_, [self = self()](beast::error_code, std::size_t) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    });
}

template <class Stream>
void WsConnection<Stream>::readMessage() {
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

template <class Stream>
void WsConnection<Stream>::send(const Json &message) {
    auto text = std::make_shared<const std::string>(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    boost::asio::post(ws_.get_executor(), [self = self(), text] { self->queue(text); });
}

template <class Stream>
void WsConnection<Stream>::release(std::int64_t requestId) {
    boost::asio::post(ws_.get_executor(), [self = self(), requestId] { self->inFlight_.erase(requestId); });
}

template <class Stream>
void WsConnection<Stream>::queue(std::shared_ptr<const std::string> text) {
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

template <class Stream>
void WsConnection<Stream>::writeNext() {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(*outbox_.front()), [self = self()](beast::error_code error, std::size_t) {
        if (error) return self->shut();
        self->outbox_.pop_front();
        if (!self->outbox_.empty()) self->writeNext();
    });
}

template <class Stream>
void WsConnection<Stream>::shut() {
    if (!open_) return;
    open_ = false;  // a write still under way keeps its message until it ends
    server_.closed(shared_from_this());
}

template class WsConnection<PlainStream>;
template class WsConnection<TlsStream>;

void StartConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls) {
    // An acknowledge and its completion are two small writes: with Nagle's
    // rule the second waits for the client's delayed ACK, some 40 ms.
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    if (tls) {
        std::make_shared<WsConnection<TlsStream>>(std::move(socket), server, tls)->start();
    } else {
        std::make_shared<WsConnection<PlainStream>>(std::move(socket), server, nullptr)->start();
    }
}

}  // namespace xfs4iot
