// SPDX-License-Identifier: Apache-2.0
#include "net/connection.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "net/http_files.h"

// Beast reads each frame into a small buffer of its stream, removes the
// client's mask there, and copies the payload out: the last 1.5 KiB of frames
// read stay in the clear until later frames overwrite them, a key among them.
// The stream offers no way to that buffer, but it befriends a few classes of
// Beast's own tests by name; they are not built here, and this one does
// nothing but wipe.
namespace boost::beast::websocket {
class stream_test {
public:
    // Overwrites what was read and handed out; bytes not yet handed out stay.
    static void wipeHandedOut(stream<xfs4iot::ByteStream> &ws) {
        auto &buffer = ws.impl_->rd_buf;
        for (const auto free : buffer.prepare(buffer.max_size() - buffer.size())) {
            OPENSSL_cleanse(free.data(), free.size());
        }
    }
};
}  // namespace boost::beast::websocket

namespace xfs4iot {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// The steps of a connection: those that are not essential it can go on without.
constexpr NetworkStep kNoDelay{"turning off the delay of small writes", false};
constexpr NetworkStep kPeerAddress{"asking for the client's address", false};
constexpr NetworkStep kHandshake{"the TLS handshake", true};
constexpr NetworkStep kRequest{"reading the HTTP request", true};
constexpr NetworkStep kAnswer{"writing an HTTP answer", true};
constexpr NetworkStep kHangUp{"closing after an HTTP answer", true};
constexpr NetworkStep kUpgrade{"the WebSocket upgrade", true};
constexpr NetworkStep kRead{"reading a message", true};
constexpr NetworkStep kWrite{"writing a message", true};
constexpr NetworkStep kAnswers{"sending answers", true};

}  // namespace

WsConnection::WsConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls)
    : Connection(server), ws_(std::move(socket), tls), tls_(tls != nullptr) {
    auto &tcp = ws_.next_layer().tcp().socket();
    boost::system::error_code error;
    const auto remote = tcp.remote_endpoint(error);
    peer_ = error ? "a connection" : "connection from " + remote.address().to_string() + " port " +
                                         std::to_string(remote.port());
    if (!error) endpoint_ = remote.address().to_string() + ":" + std::to_string(remote.port());
    carryOn(error, kPeerAddress);
    loopback_ = !error && remote.address().is_loopback();
    visitor_ = VisitorOf(tcp, tls_);
    // An acknowledge and its completion are two small writes: with Nagle's
    // rule the second waits for the client's delayed ACK, some 40 ms.
    tcp.set_option(boost::asio::ip::tcp::no_delay(true), error);
    carryOn(error, kNoDelay);
}

bool WsConnection::carryOn(const boost::system::error_code &error, const NetworkStep &step) {
    if (!error) return true;
    if (!closing_ && !OrdinaryEnd(error)) LogNetworkError(peer_, step.what, error.message());
    if (step.essential) closing_ = true;
    return !step.essential;
}

std::shared_ptr<WsConnection> WsConnection::self() {
    return std::static_pointer_cast<WsConnection>(shared_from_this());
}

void WsConnection::start() {
    ws_.next_layer().tcp().expires_after(std::chrono::seconds(30));
    // A client that does not speak TLS (or rejects our certificate) ends in the handshake.
    ws_.next_layer().async_handshake([self = self()](beast::error_code error) {
        const auto certificate = self->ws_.next_layer().peerCertificate();
        if (certificate == ByteStream::Certificate::Rejected) {
            self->server_.gate().certificateRefused(self->visitor_);
            if (error) return;  // the gate's refusal is the line that tells of it
        }
        if (!self->carryOn(error, kHandshake)) return;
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
                         if (self->carryOn(error, kRequest)) return self->upgrade();
                         if (auto refusal = AnswerUnreadable(error)) self->answer(std::move(*refusal));
                     });
}

void WsConnection::upgrade() {
    const auto &request = request_->get();
    if (auto refusal = server_.gate().admit(visitor_, request)) return answer(std::move(*refusal));
    if (!websocket::is_upgrade(request) && !IsServiceTarget(request.target())) {
        return answer(AnswerFileRequest(request, tls_));
    }
    if (!websocket::is_upgrade(request)) return refuse(http::status::bad_request, "XFS4IoT speaks WebSocket only\n");
    if (auto refusal = server_.gate().admitPage(visitor_, request)) return answer(std::move(*refusal));
    service_ = server_.serviceFor(std::string(request.target()));
    if (!service_) return refuse(http::status::not_found, "no such service\n");
    place_ = server_.admit();
    if (!place_) return refuse(http::status::service_unavailable, "too many connections; try again later\n");

    ws_.next_layer().tcp().expires_never();
    // A peer that vanished without closing is found by the pings and dropped.
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = std::chrono::seconds(30);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMessageLimit);
    ws_.async_accept(request, [self = self()](beast::error_code error) {
        if (!self->carryOn(error, kUpgrade)) return;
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
    http::async_write(ws_.next_layer(), httpAnswer_, [self = self()](beast::error_code error, std::size_t) {
        self->carryOn(error, kAnswer);
        self->ws_.next_layer().tcp().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
        self->carryOn(error, kHangUp);
    });
}

void WsConnection::readMessage() {
    buffer_.clear();
    ws_.async_read(buffer_, [self = self()](beast::error_code error, std::size_t) {
        if (!self->carryOn(error, kRead)) {
            // A message over the limit is answered by the stream itself with close code 1009.
            self->wipeReceived();
            return self->shut();
        }
        // Binary frames are read as text: the decoder refuses what is not a JSON command.
        const auto received = self->buffer_.cdata();
        self->server_.dispatch(self, std::string_view(static_cast<const char *>(received.data()), received.size()));
        self->wipeReceived();
        if (self->open_) self->readMessage();
    });
}

void WsConnection::wipeReceived() {
    // The buffer keeps its memory for the next message; one grown by a large
    // message gives it back (the heap wipes it too).
    constexpr std::size_t kKeptCapacity = 64 * 1024;
    const auto received = buffer_.data();
    OPENSSL_cleanse(received.data(), received.size());
    buffer_.clear();
    websocket::stream_test::wipeHandedOut(ws_);
    if (buffer_.capacity() > kKeptCapacity) buffer_.shrink_to_fit();
}

void WsConnection::send(const Json &message) {
    auto text = std::make_shared<const std::string>(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    boost::asio::post(ws_.get_executor(), [self = self(), text] { self->queue(text); });
}

void WsConnection::release(std::int64_t requestId) {
    boost::asio::post(ws_.get_executor(), [self = self(), requestId] { self->inFlight_.erase(requestId); });
}

namespace {

// What a waiting message costs beyond its text: the string, its shared
// owner, its place in the queue.
std::size_t Charge(const std::string &text) { return text.size() + 128; }

}  // namespace

void WsConnection::queue(std::shared_ptr<const std::string> text) {
    if (!open_ || closing_) return;
    const std::size_t bytes = Charge(*text);
    if (outboxBytes_ + bytes > kOutboxLimit) return dropSlowReader("its answers passed the limit of one connection");
    outbox_.push_back(std::move(text));
    outboxBytes_ += bytes;
    server_.outboxGrew(bytes);  // may drop this very connection
    if (!closing_ && outbox_.size() == 1) writeNext();
}

void WsConnection::dropSlowReader(const char *why) {
    if (closing_) return;
    closing_ = true;
    LogNetworkError(peer_, kAnswers.what,
                    "the client leaves " + std::to_string(outboxBytes_) + " bytes of answers unread (" + why +
                        "); its connection is closed");
    forgetOutbox(outboxBytes_);
    ws_.next_layer().tcp().close();
}

// The bytes no longer count against the limits: sent, or their connection is going.
void WsConnection::forgetOutbox(std::size_t bytes) {
    bytes = std::min(bytes, outboxBytes_);
    outboxBytes_ -= bytes;
    server_.outboxShrank(bytes);
}

void WsConnection::writeNext() {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(*outbox_.front()), [self = self()](beast::error_code error, std::size_t) {
        if (!self->carryOn(error, kWrite)) return self->shut();
        self->forgetOutbox(Charge(*self->outbox_.front()));
        self->outbox_.pop_front();
        if (!self->outbox_.empty()) self->writeNext();
    });
}

void WsConnection::shut() {
    if (!open_) return;
    open_ = false;  // a write still under way keeps its message until it ends
    left_ = true;
    forgetOutbox(outboxBytes_);
    place_.reset();
    server_.closed(shared_from_this());
}

void StartConnection(boost::asio::ip::tcp::socket socket, Server &server, boost::asio::ssl::context *tls) {
    std::make_shared<WsConnection>(std::move(socket), server, tls)->start();
}

}  // namespace xfs4iot
