// SPDX-License-Identifier: Apache-2.0
#include "net/byte_stream.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <type_traits>

namespace xfs4iot {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// A handler as type-erased here knows no executor that can post it (Asio
// 1.81): it completes on its stream's, which is the connection's strand.
template <class Stream, class Handler>
auto OnStream(Stream &stream, Handler handler) {
    // Binding the stream's executor here means that each operation below completes on it, whatever
    // handler was passed in.
    return asio::bind_executor(stream.get_executor(), std::move(handler));
}

using TlsOverTcp = beast::ssl_stream<beast::tcp_stream>;

// Plain TCP (a tcp_stream) or TLS over it.
template <class Stream>
class TransportOver final : public ByteStream::Transport {
public:
    template <class... Arguments>
    explicit TransportOver(Arguments &&...arguments) : stream_(std::forward<Arguments>(arguments)...) {}

    // For TLS this is the tcp_stream beneath the encryption, so a time limit set on it covers the
    // handshake as well.
    beast::tcp_stream &tcp() override { return beast::get_lowest_layer(stream_); }
    void readSome(asio::mutable_buffer buffer, ByteStream::Transferred done) override {
        stream_.async_read_some(buffer, OnStream(stream_, std::move(done)));
    }
    void writeSome(asio::const_buffer buffer, ByteStream::Transferred done) override {
        stream_.async_write_some(buffer, OnStream(stream_, std::move(done)));
    }
    void handshake(ByteStream::Done done) override {
        if constexpr (std::is_same_v<Stream, TlsOverTcp>) {
            stream_.async_handshake(asio::ssl::stream_base::server, OnStream(stream_, std::move(done)));
        } else {
            // Posted rather than called directly, so the handler does not run inside the call that
            // started the handshake, just as over TLS.
            asio::post(stream_.get_executor(), [done = std::move(done)]() mutable { std::move(done)(error_code()); });
        }
    }
    void teardown(beast::role_type role, ByteStream::Done done) override {
        using beast::websocket::async_teardown;
        async_teardown(role, stream_, OnStream(stream_, std::move(done)));
    }
    void teardown(beast::role_type role, error_code &error) override {
        using beast::websocket::teardown;
        // The using declaration is needed: without it the name would find this class's own
        // teardown members, which hide Beast's functions.
        teardown(role, stream_, error);
    }
    ByteStream::Certificate peerCertificate() override {
        if constexpr (std::is_same_v<Stream, TlsOverTcp>) {
            // A certificate that fails its check ends the handshake and is not kept; its verdict is.
            SSL *tls = stream_.native_handle();
            // Has to be asked first: OpenSSL also reports X509_V_OK when the client sent no
            // certificate, so only the next line can tell Verified from None. The answer means
            // something only once the handshake has ended.
            if (SSL_get_verify_result(tls) != X509_V_OK) return ByteStream::Certificate::Rejected;
            return SSL_get0_peer_certificate(tls) ? ByteStream::Certificate::Verified : ByteStream::Certificate::None;
        } else {
            return ByteStream::Certificate::None;
        }
    }

private:
    Stream stream_;
};

}  // namespace

// The transport is chosen once, here, and stays for the life of the stream; a null tls means plain
// TCP.
ByteStream::ByteStream(asio::ip::tcp::socket socket, asio::ssl::context *tls) {
    if (tls) {
        transport_ = std::make_unique<TransportOver<TlsOverTcp>>(std::move(socket), *tls);
    } else {
        transport_ = std::make_unique<TransportOver<beast::tcp_stream>>(std::move(socket));
    }
}

// Beast finds this by its name and argument type when it has to drop the connection. It closes the
// TCP socket at once, with no TLS closing exchange.
void beast_close_socket(ByteStream &stream) { stream.tcp().close(); }

void teardown(beast::role_type role, ByteStream &stream, error_code &error) { stream.transport().teardown(role, error); }

}  // namespace xfs4iot
