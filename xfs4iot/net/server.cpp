// SPDX-License-Identifier: Apache-2.0
#include "net/server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "metrics/figures.h"
#include "net/connection.h"
#include "net/network_errors.h"
#include "protocol/client_text.h"
#include "protocol/message_versions.h"

namespace xfs4iot {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Listens for clients, turns away sessions beyond the connection limit and passes command messages
// to the desk. listen() must come before serve(), which sets the desk and starts the accept loop;
// an accepted socket goes to a connection, which calls back into admit(), opened(), dispatch(),
// the outbox counters and closed(). Connections are held weakly here, so the list does not keep
// one alive. The list and the outbox total are plain fields for the io thread; the count of places
// is atomic, because a place may be given back on another thread.
constexpr std::chrono::milliseconds kFirstAcceptPause{10};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};
constexpr int kFirstPort = 5846;
constexpr int kLastPort = 5856;
// Must stay lower case: serviceFor compares it with a lowercased path.
const std::string kRoot = "/xfs4iot/v1.0";

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, so bytes above 127 must come in as
    // unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool VersionSupported(const CommandSpec &spec, const std::string &version) {
    return MajorVersion(version) == MajorVersion(spec.commandVersion);
}

// Errors of accept that last until another socket closes: retrying at once would only spin.
bool OutOfResources(const boost::system::error_code &error) {
    namespace errc = boost::system::errc;
    return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system ||
           error == errc::no_buffer_space || error == errc::not_enough_memory;
}

// The commands of a connection that wait in the queue or run there.
size_t QueuedCount(const Peer::InFlight &inFlight) {
    return static_cast<size_t>(
        std::count_if(inFlight.begin(), inFlight.end(), [](const auto &entry) { return !entry.second->spec().immediate; }));
}

}  // namespace

Server::Server(asio::io_context &io, ServerOptions options)
    : io_(io), options_(std::move(options)), acceptor_(io), acceptPause_(io), acceptBackoff_(kFirstAcceptPause) {
    // gate() dereferences this without a check, so it must be set from here on.
    if (!options_.gate) options_.gate = std::make_shared<Gate>(ServiceNames(options_.address, {}), AccessRules{});
}

void Server::listen() {
    const auto address = asio::ip::make_address(options_.address);
    const int first = options_.port ? options_.port : kFirstPort;
    const int last = options_.port ? options_.port : kLastPort;
    for (int port = first; port <= last; ++port) {
        boost::system::error_code error;
        // A fresh acceptor for each try, since open() fails on one left open by a failed bind.
        acceptor_ = tcp::acceptor(io_);
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        acceptor_.open(endpoint.protocol(), error);
        if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
        if (!error) {
            // Kept for the URIs: with port 0 asked for and 5846 taken, 5847 is stored and named
            // from then on.
            options_.port = port;
            return;
        }
    }
    throw std::runtime_error("no free port to listen on at " + options_.address + " (tried " + std::to_string(first) +
                             (first == last ? "" : "-" + std::to_string(last)) + ")");
}

std::string Server::rootAt(const std::string &host) const {
    return std::string(options_.tls ? "wss://" : "ws://") + host + ":" + std::to_string(options_.port) + kRoot;
}

std::string Server::baseUri() const {
    const bool v6 = options_.address.find(':') != std::string::npos;
    return rootAt(v6 ? "[" + options_.address + "]" : options_.address);
}

std::string Server::serviceRoot(const std::string &cameInOn) const {
    return rootAt(options_.publicHost.empty() ? cameInOn : options_.publicHost);
}

void Server::serve(CommandDesk &desk) {
    desk_ = &desk;
    accept();
}

void Server::accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](boost::system::error_code error, tcp::socket socket) {
        if (!acceptor_.is_open()) return;
        // Returns without accepting again; the timer of pauseAccepting takes the loop up.
        if (OutOfResources(error)) return pauseAccepting(error);
        if (error && !OrdinaryEnd(error)) LogNetworkError("the listening port", "accepting a connection", error.message());
        if (!error) {
            if (acceptPaused_) std::fprintf(stderr, "qx-xfs4iot: accepting connections again\n");
            acceptPaused_ = false;
            acceptBackoff_ = kFirstAcceptPause;
            StartConnection(std::move(socket), *this, options_.tls.get());
        }
        accept();
    });
}

void Server::pauseAccepting(const boost::system::error_code &error) {
    if (!acceptPaused_) {
        std::fprintf(stderr, "qx-xfs4iot: cannot accept a connection (%s); new ones wait, tried again up to every %lld ms\n",
                     error.message().c_str(), static_cast<long long>(kLongestAcceptPause.count()));
    }
    acceptPaused_ = true;
    acceptPause_.expires_after(acceptBackoff_);
    // The pauses run 10, 20, 40 and so on to 640, then stay at 1000 ms; only a successful accept
    // sets them back to 10.
    acceptBackoff_ = std::min(acceptBackoff_ * 2, kLongestAcceptPause);
    acceptPause_.async_wait([this](boost::system::error_code stopped) {
        if (!stopped && acceptor_.is_open()) accept();
    });
}

std::unique_ptr<Server::Place> Server::admit() {
    // Test and increment are two steps, so calls must not overlap. A place given back in between
    // only lowers the count, and the limit still holds.
    if (placesTaken_->load() >= options_.maxConnections) {
        if (!refusing_) {
            std::fprintf(stderr, "qx-xfs4iot: %zu connections are open, the most allowed; new ones are refused\n",
                         options_.maxConnections);
        }
        refusing_ = true;
        Count([](Figures &figures) { figures.connectionRefused(Refusal::Limit); });
        return nullptr;
    }
    refusing_ = false;
    ++*placesTaken_;
    // The place shares ownership of the counter, so it may outlive the server.
    return std::make_unique<Place>(placesTaken_);
}

const ServiceInfo *Server::serviceFor(const std::string &target) const {
    // /XFS4IoT/v1.0/Abc/?x=1 becomes /xfs4iot/v1.0/abc, which leaves /abc to compare with the
    // services' paths; these must therefore be lower case and without a trailing slash.
    std::string path = Lower(target.substr(0, target.find('?')));
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.compare(0, kRoot.size(), kRoot) != 0) return nullptr;
    const std::string rest = path.substr(kRoot.size());
    for (const auto &service : Services()) {
        if (service.path == rest) return &service;
    }
    return nullptr;
}

void Server::broadcast(const std::string &name, PayloadFor payloadFor) {
    // Posted, since connections_ belongs to the io thread; payloadFor thus runs there later, once
    // for each open service connection, and what it captures must still be alive then.
    asio::post(io_, [this, name, payloadFor = std::move(payloadFor)] {
        std::erase_if(connections_, [](const auto &weak) { return weak.expired(); });
        const std::string version(VersionOfEvent(name));
        for (const auto &weak : connections_) {
            auto connection = weak.lock();
            if (!connection || !connection->open() || connection->service().kind == ServiceKind::Publisher) continue;
            if (auto payload = payloadFor(connection->service())) {
                connection->send(Unsolicited(name, version, std::move(*payload), options_.unsolicitedAsEvent));
            }
        }
    });
}

void Server::dispatch(const std::shared_ptr<Connection> &connection, std::string_view text) {
    IncomingCommand command = DecodeCommand(text);
    auto &inFlight = connection->inFlight();
    if (command.rejection != Rejection::None) return connection->send(Acknowledge(command, command.rejection));
    // An id still in flight is refused; otherwise the new job would replace the old one in the
    // map.
    if (inFlight.count(command.requestId)) return connection->send(Acknowledge(command, Rejection::InvalidRequestId));
    const CommandSpec *spec = desk_->find(connection->service().kind, command.name);
    // What is answered at once takes no place in the queue: a client at its
    // limit can still cancel, and ask for the status.
    const bool immediate = spec && spec->immediate;
    // An unknown command counts as a queued one, so at the limit it is refused rather than
    // acknowledged and completed as unsupported.
    if (!immediate && QueuedCount(inFlight) >= static_cast<size_t>(kMaximumRequests)) {
        return connection->send(Acknowledge(command, Rejection::TooManyRequests));
    }
    // Sent before the job starts, so that a completion cannot overtake its acknowledgement.
    connection->send(Acknowledge(command, Rejection::None));

    if (!spec || !VersionSupported(*spec, command.version)) {
        NoteCompletion({command.name, false, command.requestId, "unsupportedCommand", {}, nullptr, connection.get()});
        return connection->send(Completion(command.name, command.requestId, command.version, "unsupportedCommand",
                                           Json::object(), "not a command of this service in this version"));
    }
    // Read out now, because command is moved from on the next line.
    const std::int64_t timeoutMs = command.timeoutMs;
    auto job = std::make_shared<Job>(connection, connection->service(), *spec, std::move(command));
    // Entered before start(), as the job may already be finished when that returns.
    inFlight[job->requestId()] = job;
    desk_->start(job);
    if (timeoutMs > 0 && !job->finished()) startTimer(job, timeoutMs);
}

// A command still queued when its time is up completes timeOut at once; a
// running one sees its deadline itself.
void Server::startTimer(const std::shared_ptr<Job> &job, std::int64_t timeoutMs) {
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(timeoutMs));
    std::weak_ptr<Job> weak = job;
    // The handler holds the timer, which would otherwise be destroyed and cancelled at once, but
    // holds the job only weakly. The timer is not cancelled when the job ends early; it fires and
    // finds nothing to do.
    timer->async_wait([this, timer, weak](boost::system::error_code error) {
        auto job = weak.lock();
        if (error || !job || job->finished()) return;
        desk_->stop([&](const Job &candidate) { return &candidate == job.get(); }, StopReason::TimedOut);
    });
}

void Server::opened(const std::shared_ptr<Connection> &connection) {
    connections_.push_back(connection);
    Count([](Figures &figures) { figures.connectionOpened(); });
}

void Server::outboxGrew(std::size_t bytes) {
    outboxBytes_ += bytes;
    // Drops the fullest connection, again and again, until the total fits. This relies on
    // dropSlowReader lowering outboxBytes_ or that connection's own count; otherwise the same one
    // is picked again.
    while (outboxBytes_ > kOutboxTotalLimit) {
        std::shared_ptr<Connection> fullest;
        for (const auto &weak : connections_) {
            auto connection = weak.lock();
            if (connection && (!fullest || connection->outboxBytes() > fullest->outboxBytes())) fullest = connection;
        }
        if (!fullest || fullest->outboxBytes() == 0) return;
        fullest->dropSlowReader("the answers of all connections together passed their limit");
    }
}

// Capped at what is held, so the unsigned total cannot wrap: 150 leaving out of 100 gives 0.
void Server::outboxShrank(std::size_t bytes) { outboxBytes_ -= std::min(bytes, outboxBytes_); }

void Server::closed(const std::shared_ptr<Connection> &connection) {
    // Nobody is left to receive the completions: everything of this connection stops.
    Count([](Figures &figures) { figures.connectionClosed(); });
    // Jobs are matched by address, which stays valid because the caller's shared_ptr holds the
    // connection through this call.
    const Peer *peer = connection.get();
    desk_->stop([peer](const Job &job) { return job.peer() == peer; }, StopReason::Canceled);
    desk_->clientGone(peer);
    std::erase_if(connections_, [&](const auto &weak) { return weak.expired() || weak.lock() == connection; });
}

}  // namespace xfs4iot
