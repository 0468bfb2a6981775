// SPDX-License-Identifier: Apache-2.0
// Whose program is at the other end of a TCP connection made on this machine:
// the kernel knows the user that owns each socket (on Linux it tells through
// its socket diagnostics, netlink sock_diag). The one piece of the service
// that asks the operating system this.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace xfs4iot {

// One end of a TCP connection: an IPv4 address (the first four bytes) or an
// IPv6 address, and a port.
struct SocketEnd {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
};

// The user that owns the socket whose own end is `peer` and whose other end is
// `self`, while a program holds it open; nullopt when this machine has no such
// socket (it was closed, or lives in another network namespace) or does not say.
std::optional<uid_t> SocketOwner(const SocketEnd &peer, const SocketEnd &self);

// The owner that the kernel's answer to that question names, under the same
// conditions: the answer is about that very socket, which is connected (or
// closing its sending side) and still held by a program.
std::optional<uid_t> OwnerInDiagAnswer(std::span<const std::uint8_t> answer, const SocketEnd &peer,
                                       const SocketEnd &self);

}  // namespace xfs4iot
