// SPDX-License-Identifier: Apache-2.0
// The bytes under a connection, over plain TCP or TLS, behind one type. The
// HTTP and WebSocket code above it is compiled once, for this type, instead
// of once per transport: Beast's operations nested over TLS were half of the
// service's compile. A transport implements only a read, a write, its
// handshake and its teardown.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>

namespace xfs4iot {

class ByteStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using Transferred = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using Done = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    // What the client showed of itself in the TLS handshake.
    enum class Certificate { None, Verified, Rejected };

    // What each transport implements; the TCP stream under it carries the time limits.
    class Transport {
    public:
        virtual ~Transport() = default;
        virtual boost::beast::tcp_stream &tcp() = 0;
        virtual void readSome(boost::asio::mutable_buffer buffer, Transferred done) = 0;
        virtual void writeSome(boost::asio::const_buffer buffer, Transferred done) = 0;
        // The server's side of the TLS handshake; nothing to do over plain TCP.
        virtual void handshake(Done done) = 0;
        virtual void teardown(boost::beast::role_type role, Done done) = 0;
        virtual void teardown(boost::beast::role_type role, boost::system::error_code &error) = 0;
        virtual Certificate peerCertificate() = 0;
    };

    // Over TLS when `tls` is given.
    ByteStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context *tls);

    executor_type get_executor() { return transport_->tcp().get_executor(); }
    boost::beast::tcp_stream &tcp() { return transport_->tcp(); }
    Transport &transport() { return *transport_; }
    Certificate peerCertificate() { return transport_->peerCertificate(); }

    // A read or write of some bytes may move fewer than asked: each moves
    // only the first buffer of the sequence that is not empty.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers &buffers, Token &&token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, boost::asio::mutable_buffer buffer) {
                transport_->readSome(buffer, Transferred(std::move(handler)));
            },
            token, FirstFilled<boost::asio::mutable_buffer>(buffers));
    }
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers &buffers, Token &&token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, boost::asio::const_buffer buffer) {
                transport_->writeSome(buffer, Transferred(std::move(handler)));
            },
            token, FirstFilled<boost::asio::const_buffer>(buffers));
    }
    template <class Token>
    auto async_handshake(Token &&token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) { transport_->handshake(Done(std::move(handler))); }, token);
    }

private:
    template <class Buffer, class Buffers>
    static Buffer FirstFilled(const Buffers &buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const Buffer buffer(*it);
            if (buffer.size() != 0) return buffer;
        }
        return Buffer();
    }

    std::unique_ptr<Transport> transport_;
};

// How Beast's WebSocket closes and tears down a stream of ours.
void beast_close_socket(ByteStream &stream);
void teardown(boost::beast::role_type role, ByteStream &stream, boost::system::error_code &error);
template <class Handler>
void async_teardown(boost::beast::role_type role, ByteStream &stream, Handler &&handler) {
    stream.transport().teardown(role, ByteStream::Done(std::forward<Handler>(handler)));
}

}  // namespace xfs4iot
