// SPDX-License-Identifier: Apache-2.0
// The one voice of the network side's errors: one line that names the
// connection, the step it was in and the reason, never data a client sent;
// nothing for a client's ordinary leaving.
#pragma once

#include <boost/system/error_code.hpp>

#include <string_view>

namespace xfs4iot {

// A step of a connection where an error can come, and whether the connection
// can go on without it.
struct NetworkStep {
    const char *what;
    bool essential;
};

// A client's ordinary leaving: it closed the connection, or went away while
// an answer was on its way, or the service itself closed it. A reset is no
// ordinary leaving: the client left with data unread, or broke off.
bool OrdinaryEnd(const boost::system::error_code &error);

// "qx-xfs4iot: WHO: STEP: REASON" on stderr, as one line.
void LogNetworkError(std::string_view who, std::string_view step, std::string_view reason);

}  // namespace xfs4iot
