// SPDX-License-Identifier: Apache-2.0
// Whose socket is at the other end of a connection: the kernel's answer names
// the owner only while a program holds the socket. A closed socket that the
// kernel keeps for a while (time-wait) is reported as root's, and must admit
// nobody; an answer about another socket, or an error, names nobody either.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "net/socket_owner.h"

using xfs4iot::SocketEnd;

namespace {

// Checks how the owner of a connection's far end is found, in two layers. The first needs no
// socket: a well-formed kernel answer is built in memory, spoiled in one respect per case, and
// passed to OwnerInDiagAnswer as raw bytes. The second makes a real loopback TCP connection inside
// this process and asks SocketOwner about it before and after the client end closes. Both layers
// describe an end with SocketEnd, whose port is in host order and whose address bytes are in
// network order.
SocketEnd V4(const char *address, std::uint16_t port) {
    SocketEnd end;
    end.port = port;
    ::inet_pton(AF_INET, address, end.address.data());
    return end;
}

// ---- The kernel's answer, read ------------------------------------------------------

struct Answer {
    // The header is 16 bytes and the socket part follows it without padding, so copying the whole
    // struct gives the byte layout of a netlink message.
    nlmsghdr header{};
    inet_diag_msg socket{};
};

const SocketEnd kPeer = V4("127.0.0.1", 40000);
const SocketEnd kSelf = V4("127.0.0.1", 5846);

// What the kernel says of a connected socket of uid 1234 with the two ends above.
Answer Connected() {
    Answer answer;
    answer.header.nlmsg_len = sizeof answer;
    answer.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // The reader takes 1 as the number of its own question; the case that sets 2 must therefore
    // name nobody.
    answer.header.nlmsg_seq = 1;
    answer.socket.idiag_family = AF_INET;
    answer.socket.idiag_state = TCP_ESTABLISHED;
    // The answer describes the peer's socket, so the peer is the source and this side the
    // destination. Ports travel in network order, hence htons.
    answer.socket.id.idiag_sport = htons(kPeer.port);
    answer.socket.id.idiag_dport = htons(kSelf.port);
    std::memcpy(answer.socket.id.idiag_src, kPeer.address.data(), 4);
    std::memcpy(answer.socket.id.idiag_dst, kSelf.address.data(), 4);
    answer.socket.idiag_uid = 1234;
    answer.socket.idiag_inode = 777;
    return answer;
}

// Passes the answer as a buffer of `size` bytes. The header's nlmsg_len is left alone, so a
// smaller size imitates a message that claims more than what arrived.
std::optional<uid_t> Owner(const Answer &answer, std::size_t size = sizeof(Answer)) {
    std::vector<std::uint8_t> bytes(sizeof answer);
    std::memcpy(bytes.data(), &answer, sizeof answer);
    bytes.resize(size);
    return xfs4iot::OwnerInDiagAnswer(bytes, kPeer, kSelf);
}

struct AnswerCase {
    const char *name;
    // Applied to a fresh Connected() answer, so no case sees the changes of another.
    std::function<void(Answer &)> change;
    std::optional<uid_t> owner;
};

const AnswerCase kAnswerCases[] = {
    {"connected", [](Answer &) {}, 1234},
    {"its sending side shut", [](Answer &a) { a.socket.idiag_state = TCP_FIN_WAIT2; }, 1234},
    {"closed, kept in time-wait as root's", [](Answer &a) {
         // The uid becomes a valid-looking 0 here; the expected result is no owner at all, which
         // is not the same as owner 0.
         a.socket.idiag_state = TCP_TIME_WAIT;
         a.socket.idiag_uid = 0;
         a.socket.idiag_inode = 0;
     }, std::nullopt},
    {"closing, held by no program", [](Answer &a) { a.socket.idiag_inode = 0; }, std::nullopt},
    {"a listening socket", [](Answer &a) { a.socket.idiag_state = TCP_LISTEN; }, std::nullopt},
    {"another port", [](Answer &a) { a.socket.id.idiag_sport = htons(40001); }, std::nullopt},
    {"another address", [](Answer &a) { a.socket.id.idiag_dst[0] ^= htonl(1); }, std::nullopt},
    {"another family", [](Answer &a) { a.socket.idiag_family = AF_INET6; }, std::nullopt},
    {"an error: no such socket", [](Answer &a) { a.header.nlmsg_type = NLMSG_ERROR; }, std::nullopt},
    {"the answer to another question", [](Answer &a) { a.header.nlmsg_seq = 2; }, std::nullopt},
    {"longer than what arrived", [](Answer &a) { a.header.nlmsg_len = sizeof(Answer) + 4; }, std::nullopt},
    {"too short for a socket", [](Answer &a) { a.header.nlmsg_len = NLMSG_HDRLEN + 4; }, std::nullopt},
};

TEST(SocketOwnerAnswer, NamesTheOwnerOfThatLiveSocketOnly) {
    for (const auto &test : kAnswerCases) {
        Answer answer = Connected();
        test.change(answer);
        EXPECT_EQ(Owner(answer), test.owner) << test.name;
    }
}

TEST(SocketOwnerAnswer, ACutAnswerNamesNobody) {
    // The cuts fall on both sides of the header's end: nothing, one byte less than a header, a
    // header alone, and all but the last byte.
    for (const std::size_t size : {std::size_t{0}, sizeof(nlmsghdr) - 1, sizeof(nlmsghdr), sizeof(Answer) - 1}) {
        EXPECT_EQ(Owner(Connected(), size), std::nullopt) << size << " bytes";
    }
}

// ---- The kernel itself ----------------------------------------------------------------

class Descriptor {
public:
    // Takes ownership of the descriptor. A negative one, from a failed call, is kept but never
    // closed.
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second close harmless: the test closes the client early and the destructor runs
        // close() again.
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads one end of a connected IPv4 socket: its own when `own` is true, otherwise the other
// side's. The port is turned to host order, the address bytes are copied as they are, matching V4.
SocketEnd EndOf(int fd, bool own) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (own) ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    else ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size);
    SocketEnd end;
    end.port = ntohs(address.sin_port);
    std::memcpy(end.address.data(), &address.sin_addr, 4);
    return end;
}

TEST(SocketOwner, IsTheUserOfTheProgramThatHoldsTheOtherEnd) {
    Descriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still 0, so the kernel picks a free one; getsockname below writes it back into
    // `address` for connect to use.
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &size), 0);
    Descriptor client(::socket(AF_INET, SOCK_STREAM, 0));
    // Completes before accept is called because the kernel finishes the handshake into the listen
    // queue, so one thread can play both sides.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    Descriptor served(::accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(served.get(), 0);

    const SocketEnd peer = EndOf(served.get(), false);
    const SocketEnd self = EndOf(served.get(), true);
    EXPECT_EQ(xfs4iot::SocketOwner(peer, self), ::geteuid());
    SocketEnd elsewhere = peer;
    // Any other port will do, but 65535 + 1 would wrap to 0, so 1 is taken instead.
    elsewhere.port = static_cast<std::uint16_t>(peer.port == 65535 ? 1 : peer.port + 1);
    EXPECT_EQ(xfs4iot::SocketOwner(elsewhere, self), std::nullopt);

    // Closed by its program, the client's socket lingers in the kernel as nobody's.
    client.close();
    EXPECT_EQ(xfs4iot::SocketOwner(peer, self), std::nullopt);
}

}  // namespace
