// SPDX-License-Identifier: Apache-2.0
// The options that say who may connect and under which names the service is
// reached, and what they make of the TLS context and the gate.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/access.h"

namespace CLI {
class App;
}

namespace xfs4iot {

struct AccessOptions {
    std::vector<std::string> publicHosts;
    std::vector<std::string> allowedOrigins;
    std::vector<std::string> users;
    std::vector<std::string> groups;
    std::string clientCa;
    bool noClientAuth = false;
};

void AddAccessOptions(CLI::App &app, AccessOptions &options);

// Why the options cannot serve on this address, or nullopt.
std::optional<std::string> AccessProblem(const AccessOptions &options, bool loopbackOnly, bool tls);

// With --tls-client-ca, the handshake asks every client for a certificate of
// that authority: one it does not vouch for ends the handshake; none at all is
// for the gate to judge (a loopback peer needs none).
void AskForClientCertificates(boost::asio::ssl::context &context, const AccessOptions &options);

// The --allow-origin values as a browser writes them in its Origin field.
std::vector<std::string> AllowedOrigins(const AccessOptions &options);

// The host the publisher's URIs name: the first --public-host, or empty for
// the address each client came in on.
std::string UriHost(const AccessOptions &options);

// The gate for the options.
std::shared_ptr<Gate> MakeGate(const AccessOptions &options, const std::string &listenAddress);

}  // namespace xfs4iot
