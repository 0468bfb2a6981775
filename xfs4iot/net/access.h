// SPDX-License-Identifier: Apache-2.0
// Who may use the service, and under which names: every request passes the
// gate before anything is served. A program on this machine is known by the
// user that owns its socket; a peer elsewhere over wss by its client
// certificate. Refusals are answered before any upgrade and logged once for
// each peer and reason.
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_files.h"
#include "net/service_names.h"

namespace xfs4iot {

// What the service knows of whoever is at the other end of a connection.
struct Visitor {
    std::string address;        // the peer's address, for the log
    bool loopback = false;      // it came over a loopback address
    bool tls = false;
    bool certified = false;     // its client certificate is vouched for by the configured authority
    std::optional<uid_t> user;  // the owner of its socket, when that is a socket of this machine
    int port = 0;               // the service's own port that it reached
    std::string localHost;      // the service's own address that it reached, as a URI names it ([v6])
};

// Who is at the other end of a connection just accepted: asked at once, while its socket surely exists.
Visitor VisitorOf(const boost::asio::ip::tcp::socket &socket, bool tls);

struct AccessRules {
    // Besides the service's own user and root, who can reach the pad and the key table anyway.
    std::vector<uid_t> users;
    std::vector<gid_t> groups;  // a user's supplementary groups count
    // A peer that is not on loopback must show a client certificate over wss.
    bool certificateBeyondLoopback = false;
};

// Users and groups by name (or number) as the options give them. A name the
// system does not know lets nobody in, and is reported on stderr.
AccessRules ResolveAccess(const std::vector<std::string> &users, const std::vector<std::string> &groups,
                          bool certificateBeyondLoopback);

class Gate {
public:
    Gate(ServiceNames names, AccessRules rules);

    // Every request: 403 for a peer that may not connect, 421 for a Host that
    // does not name this service (400 for none); nullopt when it may go on.
    std::optional<HttpResponse> admit(const Visitor &visitor, const HttpRequest &request);
    // A WebSocket upgrade from a browser page: 403 unless its Origin is a page of this service or
    // one allowed with --allow-origin, so that a site the engineer happens to visit cannot drive
    // the pad. Programs send no Origin.
    std::optional<HttpResponse> admitPage(const Visitor &visitor, const HttpRequest &request);
    // A TLS handshake that ended on a client certificate the authority does not vouch for.
    void certificateRefused(const Visitor &visitor);

private:
    std::optional<std::string> whyNot(const Visitor &visitor) const;
    bool userAllowed(uid_t user) const;
    void logOnce(const Visitor &visitor, std::string_view kind, const std::string &reason);
    // The short answer the client gets, and the reason the log gets once for the peer and kind.
    HttpResponse refuse(const Visitor &visitor, const HttpRequest &request, boost::beast::http::status status,
                        std::string_view answer, std::string_view kind, const std::string &reason);

    const ServiceNames names_;
    const AccessRules rules_;
    const uid_t self_;
    std::mutex mutex_;             // the log of refusals, from whichever thread serves a connection
    std::set<std::string> logged_;
};

}  // namespace xfs4iot
