// SPDX-License-Identifier: Apache-2.0
// The owner of a socket from the kernel's socket diagnostics: one request for
// one socket, named by its two ends, answered with its state, its inode and
// its owner's uid. Nobody needs a privilege to ask.
#include "net/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace xfs4iot {

namespace {

constexpr std::uint32_t kSequence = 1;

std::size_t AddressSize(const SocketEnd &end) { return end.v6 ? 16 : 4; }

bool SameEnd(const SocketEnd &end, std::uint16_t port, const __be32 *address) {
    return ntohs(port) == end.port && std::memcmp(address, end.address.data(), AddressSize(end)) == 0;
}

// A socket a program uses: connected, or with its own sending side shut. A
// closed socket the kernel still keeps (time-wait) is reported as root's.
bool Live(std::uint8_t state) { return state == TCP_ESTABLISHED || state == TCP_FIN_WAIT1 || state == TCP_FIN_WAIT2; }

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

DiagRequest RequestFor(const SocketEnd &peer, const SocketEnd &self) {
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = kSequence;
    request.body.sdiag_family = peer.v6 ? AF_INET6 : AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(peer.port);
    request.body.id.idiag_dport = htons(self.port);
    std::memcpy(request.body.id.idiag_src, peer.address.data(), AddressSize(peer));
    std::memcpy(request.body.id.idiag_dst, self.address.data(), AddressSize(self));
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// A netlink socket closed when it goes out of scope.
class DiagSocket {
public:
    DiagSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
        // The kernel answers at once; a second is never needed, and the network thread must not hang here.
        const timeval limit{1, 0};
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    DiagSocket(const DiagSocket &) = delete;
    DiagSocket &operator=(const DiagSocket &) = delete;
    ~DiagSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<uid_t> OwnerInDiagAnswer(std::span<const std::uint8_t> answer, const SocketEnd &peer,
                                       const SocketEnd &self) {
    nlmsghdr header{};
    if (answer.size() < sizeof header) return std::nullopt;
    std::memcpy(&header, answer.data(), sizeof header);
    if (header.nlmsg_len > answer.size() || header.nlmsg_seq != kSequence || header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;  // an error (no such socket), or not an answer to this question
    }
    inet_diag_msg socket{};
    std::memcpy(&socket, answer.data() + NLMSG_HDRLEN, sizeof socket);
    const bool thatSocket = socket.idiag_family == (peer.v6 ? AF_INET6 : AF_INET) &&
                            SameEnd(peer, socket.id.idiag_sport, socket.id.idiag_src) &&
                            SameEnd(self, socket.id.idiag_dport, socket.id.idiag_dst);
    if (!thatSocket || !Live(socket.idiag_state) || socket.idiag_inode == 0) return std::nullopt;
    return static_cast<uid_t>(socket.idiag_uid);
}

std::optional<uid_t> SocketOwner(const SocketEnd &peer, const SocketEnd &self) {
    if (peer.v6 != self.v6) return std::nullopt;
    const DiagSocket diag;
    if (diag.fd() < 0) return std::nullopt;
    const DiagRequest request = RequestFor(peer, self);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd(), &request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 8192> answer{};
    sockaddr_nl sender{};
    socklen_t senderSize = sizeof sender;
    const ssize_t got =
        ::recvfrom(diag.fd(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&sender), &senderSize);
    // Only the kernel (port 0) answers for a socket.
    if (got <= 0 || sender.nl_pid != 0) return std::nullopt;
    return OwnerInDiagAnswer(std::span(answer.data(), static_cast<std::size_t>(got)), peer, self);
}

}  // namespace xfs4iot
