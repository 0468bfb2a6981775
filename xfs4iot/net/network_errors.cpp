// SPDX-License-Identifier: Apache-2.0
#include "net/network_errors.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <cstdio>
#include <string>

namespace xfs4iot {

// Sorts socket, TLS, HTTP and WebSocket errors into ordinary leavings and real failures, and
// writes the line for a failure. The log function does not filter, so callers ask first; a code
// without an error also gives false, so success must be tested separately.
bool OrdinaryEnd(const boost::system::error_code &error) {
    namespace asio = boost::asio;
    return error == boost::beast::websocket::error::closed || error == boost::beast::http::error::end_of_stream ||
           error == asio::error::eof || error == asio::error::operation_aborted || error == asio::error::broken_pipe ||
           error == asio::error::not_connected || error == asio::error::connection_aborted ||
           error == asio::ssl::error::stream_truncated;
}

void LogNetworkError(std::string_view who, std::string_view step, std::string_view reason) {
    // A string_view need not end in a zero byte, so its length goes along as the precision.
    std::fprintf(stderr, "qx-xfs4iot: %.*s: %.*s: %.*s\n", static_cast<int>(who.size()), who.data(),
                 static_cast<int>(step.size()), step.data(), static_cast<int>(reason.size()), reason.data());
}

}  // namespace xfs4iot
