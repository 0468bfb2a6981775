// SPDX-License-Identifier: Apache-2.0
// The names under which this service is reached. A request's Host field must
// give one of them and a page that opens a WebSocket must come from one: a
// site whose own name was made to point at this machine (DNS rebinding)
// chooses both fields, but cannot choose a name of this list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xfs4iot {

// host or host:port as it stands in a Host field or an origin; the host in
// lower case, an IPv6 address in brackets.
struct Authority {
    std::string host;
    std::optional<int> port;
};
std::optional<Authority> ParseAuthority(std::string_view text);

// A name given with --public-host in the form the list keeps (lower case,
// an IPv6 address in brackets); nullopt when it is neither a host name nor an address.
std::optional<std::string> PublicHostName(std::string_view text);

// An origin given with --allow-origin as a browser writes it in its Origin
// field: http or https, the host in lower case, the port unless it is the
// scheme's own, nothing after it; or `null` (a page from a file, a sandbox).
// nullopt when it is none of these.
std::optional<std::string> AllowedOrigin(std::string_view text);

class ServiceNames {
public:
    // The loopback literals, localhost, the address the service listens on
    // and the names given with --public-host (already checked by PublicHostName).
    // `allowedOrigins` are the --allow-origin values (already checked by AllowedOrigin).
    ServiceNames(const std::string &listenAddress, const std::vector<std::string> &publicHosts,
                 const std::vector<std::string> &allowedOrigins = {});

    // A Host field naming this service on `port`. A port, where the field has
    // one, must be this one; a field without a port names the host alone.
    bool hostNamesUs(std::string_view field, int port) const;
    // An Origin field of a page of this service: http (https over TLS), one of
    // the names, and this port (a browser leaves out 80 and 443).
    bool originIsUs(std::string_view field, int port, bool tls) const;
    // An Origin field that names one allowed with --allow-origin.
    bool originAllowed(std::string_view field) const;

private:
    bool known(const std::string &host) const;

    std::vector<std::string> names_;
    std::vector<std::string> allowedOrigins_;
};

}  // namespace xfs4iot
