// SPDX-License-Identifier: Apache-2.0
#include "control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxsim::app {
namespace {

// Splits bytes into lines. A line that grows past kMaxControlLine is dropped
// as it arrives and reported once, at its newline, as refused (nullopt), so no
// part of it is ever taken for a command.
class LineSplitter {
public:
    // Calls onLine once for each newline in bytes, in order; what follows the last newline waits
    // in pending_ for the next call. Fed "sta" and then "tus\nkey 1", the second call reports
    // "status" and keeps "key 1".
    template <typename OnLine>
    void feed(std::string_view bytes, OnLine onLine) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view part = bytes.substr(0, end);
            // The sum is tested before anything is appended, so pending_ never holds more than
            // kMaxControlLine bytes. A carriage return counts too: 4096 characters and a carriage
            // return make 4097 and are refused.
            if (!overlong_ && pending_.size() + part.size() > kMaxControlLine) {
                overlong_ = true;
                pending_.clear();
            }
            if (!overlong_) pending_.append(part);
            // Returning here leaves pending_ and overlong_ as they are, so a line may arrive over
            // several reads and an overlong one stays refused until its newline.
            if (end == std::string_view::npos) return;
            bytes.remove_prefix(end + 1);
            if (overlong_) {
                onLine(std::nullopt);
            } else {
                if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
                onLine(std::optional<std::string>(pending_));
            }
            pending_.clear();
            overlong_ = false;
        }
    }

private:
    std::string pending_;
    bool overlong_ = false;
};

// The interpreter's answer carries no newline; it is added here, for stdin and socket clients
// alike.
std::string Answer(ControlInterpreter &control, const std::optional<std::string> &line) {
    if (!line) return "error: line longer than " + std::to_string(kMaxControlLine) + " bytes\n";
    return control.handle(*line) + "\n";
}

// Repeats write until text is used up, since one call may take only part of it. An interrupted
// call is tried again; another failure gives up and drops the rest.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
}

// One client of the control socket (non-blocking) and the answers it has not taken yet.
struct Client {
    int fd;
    LineSplitter lines;
    std::string unsent;
    bool reading = true;  // false once the client has closed its side
    bool broken = false;

    // POLLOUT is asked for only while answers wait. A socket with room would otherwise make poll
    // return at once, round after round.
    short events() const { return static_cast<short>((reading ? POLLIN : 0) | (unsent.empty() ? 0 : POLLOUT)); }

    // Sends what the socket takes now.
    void flush() {
        // A full socket buffer ends the loop with the rest kept in unsent for a later round. An
        // error other than an interruption sets broken, and finished then lets the client go.
        while (!unsent.empty() && !broken) {
            const ssize_t put = send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
            if (put > 0) unsent.erase(0, static_cast<std::size_t>(put));
            else if (put < 0 && errno == EINTR) continue;
            else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            else broken = true;
        }
    }

    // Reads once per call, at most 4096 bytes, so that a busy client leaves the others their turn.
    // The answers are only queued in unsent; flush sends them.
    void readCommands(ControlInterpreter &control) {
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // Zero is the client's end of input. Reading stops for good, but the client is kept while
        // queued answers can still be sent.
        if (got <= 0) {
            reading = false;
            return;
        }
        lines.feed({buffer, static_cast<std::size_t>(got)},
                   [&](const std::optional<std::string> &line) { unsent += Answer(control, line); });
    }

    // Done with: broken, dropped for too many unread answers, or closed and all answered.
    bool finished() {
        if (unsent.size() > kMaxUnreadAnswers) {
            std::cerr << "qx-epp-sim: control client dropped: over " << kMaxUnreadAnswers
                      << " bytes of answers unread" << std::endl;
            return true;
        }
        return broken || (!reading && unsent.empty());
    }
};

}  // namespace

void ServeControl(ControlInterpreter &control, int listener, std::atomic<bool> &quit,
                  const std::function<bool()> &stopRequested) {
    LineSplitter input;
    bool stdinOpen = true;
    std::vector<Client> clients;
    while (!quit && !stopRequested()) {
        std::vector<pollfd> fds;
        // fds is rebuilt each round: entry 0 is stdin, 1 the listener, and i from 2 on belongs to
        // clients[i - 2]. poll ignores an entry whose descriptor is -1, which keeps these places
        // fixed once stdin has ended or when there is no listener.
        fds.push_back({stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        for (const auto &c : clients) fds.push_back({c.fd, c.events(), 0});
        // The 200 ms limit bounds how long a stop request goes unseen while nothing arrives. A
        // failed poll, as when a signal interrupts it, goes back to the loop condition.
        if (poll(fds.data(), fds.size(), 200) < 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got > 0) {
                input.feed({buffer, static_cast<std::size_t>(got)},
                           [&](const std::optional<std::string> &line) { WriteAll(STDOUT_FILENO, Answer(control, line)); });
            } else if (!(got < 0 && errno == EINTR)) {
                stdinOpen = false;
            }
        }
        if (listener >= 0 && (fds[1].revents & POLLIN)) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) clients.push_back({client, {}, {}});
        }
        // A client accepted just above has no entry in fds yet, so the bound is fds.size() and not
        // the number of clients. It is first polled in the next round.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Client &c = clients[i - 2];
            if (c.reading && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) c.readCommands(control);
            c.flush();
        }
        // Erasing waits until the loop over fds is done, because it shifts the places in clients
        // that the loop relies on.
        std::erase_if(clients, [](Client &c) {
            if (!c.finished()) return false;
            close(c.fd);
            return true;
        });
    }
    for (auto &c : clients) {
        c.flush();  // the answer to a "quit", say; no waiting for a client that does not read
        close(c.fd);
    }
}

}  // namespace qxsim::app
