// SPDX-License-Identifier: Apache-2.0
#include "net/metrics_port.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <stdexcept>

#include "net/byte_stream.h"
#include "net/http_files.h"
#include "net/network_errors.h"

namespace xfs4iot {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Answers scrapes of the figures on a port of their own. listen() binds and starts the accept
// loop; each accepted socket becomes a Scrape that runs handshake, read, gate and write as a chain
// of callbacks, then shuts the socket down. The callbacks hold the Scrape's shared_ptr, so it
// lives while a step is pending. Scrapes read the port's options by reference, so the MetricsPort
// must outlive them.
constexpr auto kScrapeTimeLimit = std::chrono::seconds(30);
constexpr std::size_t kScrapeRequestLimit = 8 * 1024;

// One scrape: the request, the gate, the answer, the end of the connection.
class Scrape : public std::enable_shared_from_this<Scrape> {
public:
    Scrape(tcp::socket socket, const MetricsPortOptions &options)
        : stream_(std::move(socket), options.tls.get()), options_(options) {
        visitor_ = VisitorOf(stream_.tcp().socket(), options.tls != nullptr);
    }

    void start() {
        // Set once and not renewed, so these 30 seconds cover handshake, reading and writing
        // together; a client that dawdles in one step has less left for the next.
        stream_.tcp().expires_after(kScrapeTimeLimit);
        stream_.async_handshake([self = shared_from_this()](beast::error_code error) {
            // Asked before the error is looked at, so that a rejected certificate reaches the gate
            // even when it made the handshake fail.
            const auto certificate = self->stream_.peerCertificate();
            if (certificate == ByteStream::Certificate::Rejected) self->options_.gate->certificateRefused(self->visitor_);
            if (error) return;
            self->visitor_.certified = certificate == ByteStream::Certificate::Verified;
            self->read();
        });
    }

private:
    void read() {
        parser_.header_limit(kScrapeRequestLimit);
        parser_.body_limit(kScrapeRequestLimit);
        http::async_read(stream_, buffer_, parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) {
                if (auto refusal = AnswerUnreadable(error)) self->answer(std::move(*refusal));
                return;
            }
            self->answer(self->answerRequest(self->parser_.get()));
        });
    }

    HttpResponse answerRequest(const HttpRequest &request) {
        if (auto refusal = options_.gate->admit(visitor_, request)) return std::move(*refusal);
        const bool head = request.method() == http::verb::head;
        if (!head && request.method() != http::verb::get) {
            return PlainAnswer(http::status::method_not_allowed, request.version(), "GET or HEAD only\n");
        }
        const std::string_view target = request.target();
        // The query is cut off before comparing: /metrics?x=1 passes, /metrics/ does not. Without
        // a '?', find gives npos and substr keeps the whole target.
        if (target.substr(0, target.find('?')) != "/metrics") {
            return PlainAnswer(http::status::not_found, request.version(), "only /metrics here\n");
        }
        HttpResponse response = PlainAnswer(http::status::ok, request.version(), options_.exposition());
        response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
        // The text is made for HEAD too and dropped only here, so the header fields are set as
        // they would be for a GET.
        if (head) response.body().clear();
        return response;
    }

    void answer(HttpResponse response) {
        // Kept in a member because async_write takes the message by reference and it must last
        // until the handler runs.
        response_ = std::move(response);
        http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, std::size_t) {
            beast::error_code ignored;
            self->stream_.tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
    }

    ByteStream stream_;
    const MetricsPortOptions &options_;
    Visitor visitor_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    HttpResponse response_;
};

}  // namespace

MetricsPort::MetricsPort(asio::io_context &io, MetricsPortOptions options)
    : io_(io), options_(std::move(options)), acceptor_(io), pause_(io) {}

void MetricsPort::listen() {
    const tcp::endpoint endpoint(asio::ip::make_address(options_.address), static_cast<unsigned short>(options_.port));
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    // The steps run only while error is clear, so the message below carries the first failure.
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        throw std::runtime_error("cannot serve the figures on " + options_.address + " port " +
                                 std::to_string(options_.port) + ": " + error.message());
    }
    accept();
}

std::string MetricsPort::uri() const {
    const bool v6 = options_.address.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + options_.address + "]" : options_.address;
    return std::string(options_.tls ? "https://" : "http://") + host + ":" + std::to_string(options_.port) + "/metrics";
}

void MetricsPort::accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](boost::system::error_code error, tcp::socket socket) {
        if (!acceptor_.is_open()) return;
        // An ordinary end, such as a client gone before it was accepted, falls through to accept
        // again at once without a log line.
        if (error && !OrdinaryEnd(error)) {
            // Out of descriptors, say: try again in a while rather than spin.
            LogNetworkError("the figures' port", "accepting a connection", error.message());
            pause_.expires_after(std::chrono::seconds(1));
            return pause_.async_wait([this](boost::system::error_code stopped) {
                if (!stopped) accept();
            });
        }
        // start() is separate from the constructor because shared_from_this works only once a
        // shared_ptr owns the object.
        if (!error) std::make_shared<Scrape>(std::move(socket), options_)->start();
        accept();
    });
}

}  // namespace xfs4iot
