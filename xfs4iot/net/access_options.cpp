// SPDX-License-Identifier: Apache-2.0
#include "net/access_options.h"

#include <openssl/ssl.h>

#include <CLI/CLI.hpp>

#include <stdexcept>

namespace xfs4iot {

// Defines the command-line options that say who may connect, and turns their values into the
// checks that enforce them. The parser fills the caller's AccessOptions, so that object must
// outlive the parse, and the other functions are for use afterwards. AccessProblem judges the
// combinations that a check on one option cannot see. Host names and origins are checked while
// parsing but kept as typed, so AllowedOrigins and UriHost run them through the same functions
// again to get the form to use. AskForClientCertificates prepares the TLS context, and MakeGate
// joins names, origins and user rules into one Gate.
void AddAccessOptions(CLI::App &app, AccessOptions &options) {
    app.add_option("--public-host", options.publicHosts,
                   "NAME (or address) by which clients and browsers reach the service, besides the loopback "
                   "addresses, localhost and the listen address; the first names the services in the "
                   "publisher's URIs (default: the address each client came in on); repeatable")
        ->check([](const std::string &name) {
            // CLI11 takes an empty string as valid and any other text as the error to show.
            return PublicHostName(name) ? "" : name + " is not a host name or address";
        });
    app.add_option("--allow-origin", options.allowedOrigins,
                   "ORIGIN (scheme://host:port, or null for pages from files) of browser pages that may open "
                   "WebSockets besides the console; such a page can do all a local program can: repeatable")
        ->check([](const std::string &origin) {
            return AllowedOrigin(origin) ? "" : origin + " is not an origin (http[s]://host[:port], or null)";
        });
    app.add_option("--allow-user", options.users,
                   "USER (name or uid) whose programs on this machine may connect, besides the service's own user "
                   "and root; repeatable");
    app.add_option("--allow-group", options.groups,
                   "GROUP (name or gid) whose members' programs on this machine may connect; repeatable");
    auto *authority = app.add_option("--tls-client-ca", options.clientCa,
                                     "certificate authorities (PEM) whose client certificates admit peers beyond "
                                     "loopback over wss")
                          ->check(CLI::ExistingFile);
    app.add_flag("--tls-no-client-auth", options.noClientAuth,
                 "serve peers beyond loopback over wss without a client certificate")
        ->excludes(authority);
}

std::optional<std::string> AccessProblem(const AccessOptions &options, bool loopbackOnly, bool tls) {
    const bool clientAuthChosen = !options.clientCa.empty() || options.noClientAuth;
    if (clientAuthChosen && !tls) {
        return "--tls-client-ca and --tls-no-client-auth are for wss: give --tls-cert and --tls-key";
    }
    // The choice is demanded only beyond loopback: with tls and loopbackOnly both true, giving
    // neither option passes.
    if (tls && !loopbackOnly && !clientAuthChosen) {
        return "wss beyond loopback needs --tls-client-ca FILE to know its clients (or --tls-no-client-auth to "
               "serve whoever reaches the port)";
    }
    return std::nullopt;
}

void AskForClientCertificates(boost::asio::ssl::context &context, const AccessOptions &options) {
    if (options.clientCa.empty()) return;
    // Throws when the file cannot be loaded. This fills the store that certificates are checked
    // against; the list below only supplies the names sent to the client.
    context.load_verify_file(options.clientCa);
    // The client is told which authorities count, so it picks a fitting certificate.
    STACK_OF(X509_NAME) *authorities = SSL_load_client_CA_file(options.clientCa.c_str());
    if (!authorities) throw std::runtime_error(options.clientCa + " holds no certificate authority");
    // The context takes ownership of the list, so it is not freed here.
    SSL_CTX_set_client_CA_list(context.native_handle(), authorities);
    // A session resumed under client authentication must be one of this service's.
    static constexpr unsigned char kSessionContext[] = "qx-xfs4iot";
    // The length leaves out the terminating zero: sizeof gives 11, so 10 bytes are set.
    SSL_CTX_set_session_id_context(context.native_handle(), kSessionContext, sizeof kSessionContext - 1);
    // Without verify_fail_if_no_peer_cert, a client that sends no certificate still completes the
    // handshake.
    context.set_verify_mode(boost::asio::ssl::verify_peer);
}

std::vector<std::string> AllowedOrigins(const AccessOptions &options) {
    std::vector<std::string> origins;
    for (const auto &origin : options.allowedOrigins) {
        // An entry that AllowedOrigin turns down is left out; for parsed options the check on
        // --allow-origin has already refused it.
        if (auto allowed = AllowedOrigin(origin)) origins.push_back(std::move(*allowed));
    }
    return origins;
}

std::string UriHost(const AccessOptions &options) {
    if (options.publicHosts.empty()) return {};
    return PublicHostName(options.publicHosts.front()).value_or("");
}

std::shared_ptr<Gate> MakeGate(const AccessOptions &options, const std::string &listenAddress) {
    auto rules = ResolveAccess(options.users, options.groups, !options.noClientAuth);
    return std::make_shared<Gate>(ServiceNames(listenAddress, options.publicHosts, AllowedOrigins(options)),
                                  std::move(rules));
}

}  // namespace xfs4iot
